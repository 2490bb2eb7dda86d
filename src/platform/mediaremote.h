#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string_view>

#include "platform/dispatch_queue.h"
#include "platform/notification_center.h"
#include "platform/value.h"

// The system's now-playing framework: where it is, the signatures of the functions it exports, the names
// of its notifications and information keys, and the control interface through which tests and demos
// decide what it reports. The framework itself is a shared library loaded by path at run time (see
// LoadableBundle); nothing here loads it except `control()`.
namespace platform::mediaremote {

inline constexpr std::string_view framework_path = "/System/Library/PrivateFrameworks/MediaRemote.framework";

// Completions run on the queue that was passed with them. An absent information dictionary is null.
using ProcessIdentifierCompletion = std::function<void(std::int32_t process_identifier)>;
using IsPlayingCompletion = std::function<void(bool playing)>;
using InfoCompletion = std::function<void(std::shared_ptr<const Dictionary> info)>;

// After registering, the framework posts its notifications on the default notification centre, from the
// registered queue, until the registration is withdrawn. Registrations are counted.
using RegisterForNowPlayingNotificationsFunction = void (*)(const DispatchQueue& queue);
using UnregisterForNowPlayingNotificationsFunction = void (*)();
using GetNowPlayingApplicationPIDFunction = void (*)(const DispatchQueue& queue,
                                                     ProcessIdentifierCompletion completion);
using GetNowPlayingApplicationIsPlayingFunction = void (*)(const DispatchQueue& queue,
                                                           IsPlayingCompletion completion);
using GetNowPlayingInfoFunction = void (*)(const DispatchQueue& queue, InfoCompletion completion);

// Notification names and keys as the framework spells them.
namespace names {
inline constexpr std::string_view info_did_change_notification =
    "kMRMediaRemoteNowPlayingInfoDidChangeNotification";
inline constexpr std::string_view is_playing_did_change_notification =
    "kMRMediaRemoteNowPlayingApplicationIsPlayingDidChangeNotification";
inline constexpr std::string_view pid_user_info_key = "kMRMediaRemoteNowPlayingApplicationPIDUserInfoKey";
inline constexpr std::string_view is_playing_user_info_key =
    "kMRMediaRemoteNowPlayingApplicationIsPlayingUserInfoKey";
inline constexpr std::string_view title = "kMRMediaRemoteNowPlayingInfoTitle";
inline constexpr std::string_view artist = "kMRMediaRemoteNowPlayingInfoArtist";
inline constexpr std::string_view album = "kMRMediaRemoteNowPlayingInfoAlbum";
inline constexpr std::string_view duration = "kMRMediaRemoteNowPlayingInfoDuration";
inline constexpr std::string_view elapsed_time = "kMRMediaRemoteNowPlayingInfoElapsedTime";
inline constexpr std::string_view timestamp = "kMRMediaRemoteNowPlayingInfoTimestamp";
inline constexpr std::string_view artwork_mime_type = "kMRMediaRemoteNowPlayingInfoArtworkMIMEType";
inline constexpr std::string_view artwork_data = "kMRMediaRemoteNowPlayingInfoArtworkData";
inline constexpr std::string_view repeat_mode = "kMRMediaRemoteNowPlayingInfoRepeatMode";
} // namespace names

// What the framework reports: the now-playing application's process id (0: none), whether it plays,
// and its information dictionary (absent: none).
struct NowPlayingState {
    std::int32_t process_identifier = 0;
    bool playing = false;
    std::optional<Dictionary> info;
};

// Drives the stand-in framework. Any thread. The object belongs to the loaded framework and lives as long
// as the process.
class Control {
public:
    virtual ~Control() = default;

    // What the getters answer from now on; the answer is read when a completion runs, so a state set
    // between a call and its completion is what the completion receives. Posts nothing.
    virtual void set_state(NowPlayingState state) = 0;
    virtual NowPlayingState state() const = 0;

    // Post the framework's notifications for the current state: the information notification with the
    // process id, the playing-state notification with the process id and the playing flag. Each returns
    // false, posting nothing, while nobody is registered.
    virtual bool post_info_did_change() = 0;
    virtual bool post_is_playing_did_change() = 0;
    // Any notification, with any user information, posted as the framework posts (tests of odd senders).
    virtual bool post(Notification notification) = 0;

    // set_state, then both notifications (information first).
    virtual void update(NowPlayingState state) = 0;

    virtual int registration_count() const = 0;

    // Completions run this long after their call (0: at once, in order).
    virtual void set_completion_delay(std::chrono::milliseconds delay) = 0;

    // No now-playing application, no delay. Registrations are left alone: they belong to their callers.
    virtual void reset() = 0;
};

inline constexpr const char* control_symbol = "corvala_mediaremote_control";

// The control of the framework found at `framework_path` under the current system root (see
// LoadableBundle); null when that framework cannot be loaded.
Control* control();

// A system root whose framework lacks MRMediaRemoteGetNowPlayingApplicationIsPlaying, for tests of a
// framework that does not offer every function.
std::filesystem::path incomplete_system_root();

} // namespace platform::mediaremote
