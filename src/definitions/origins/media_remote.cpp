/*
 * Opens the system now-playing framework by path, looks up its five functions and returns a loader
 * only when every lookup succeeds. It also answers from the OS version whether that framework may
 * be used.
 */
#include "definitions/origins/media_remote.h"

#include <string>

#include "platform/loadable_bundle.h"
#include "platform/system_info.h"
#include "util/logging.h"

namespace {

// Function is deduced from the member pointer passed in, so each lookup requests exactly the
// stored function type.
template <typename Function>
bool look_up(platform::LoadableBundle& bundle, std::string_view name, Function& function) {
    function = bundle.function<Function>(name);
    if (function == nullptr) {
        logging::error() << "MediaRemote: The framework does not export " << name;
        return false;
    }
    return true;
}

} // namespace

std::shared_ptr<MediaRemote> MediaRemote::create() {
    // Loaded once and never unloaded: the framework's completions may run for the life of the process.
    auto bundle = platform::LoadableBundle::create(std::string(platform::mediaremote::framework_path));
    if (bundle == nullptr) {
        return nullptr;
    }
    if (!bundle->load()) {
        logging::error() << "MediaRemote: The framework cannot be loaded: " << bundle->load_error();
        return nullptr;
    }
    std::shared_ptr<MediaRemote> loader(new MediaRemote());
    // Each look_up runs before the `&& complete`, so short-circuiting never skips a lookup and
    // every missing function is logged, not just the first.
    bool complete = look_up(*bundle, MRMediaRemoteRegisterForNowPlayingNotifications,
                            loader->m_register_for_now_playing_notifications);
    complete = look_up(*bundle, MRMediaRemoteUnregisterForNowPlayingNotifications,
                       loader->m_unregister_for_now_playing_notifications) &&
               complete;
    complete = look_up(*bundle, MRMediaRemoteGetNowPlayingApplicationPID,
                       loader->m_get_now_playing_application_pid) &&
               complete;
    complete = look_up(*bundle, MRMediaRemoteGetNowPlayingInfo, loader->m_get_now_playing_info) && complete;
    complete = look_up(*bundle, MRMediaRemoteGetNowPlayingApplicationIsPlaying,
                       loader->m_get_now_playing_application_is_playing) &&
               complete;
    // One missing function discards the whole loader.
    return complete ? loader : nullptr;
}

namespace apple {

bool mediaremote_framework_available() {
    // Example: 15.3.2 compares below 15.4.0 and gives true; 15.4.0 and anything later give false.
    return !(platform::system_info::os_version() >= platform::system_info::OsVersion{15, 4, 0});
}

} // namespace apple
