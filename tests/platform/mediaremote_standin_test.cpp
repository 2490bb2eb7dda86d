/*
 * Checks the MediaRemote framework bundle found under LoadableBundle's system root. The fixture
 * loads it from mr::framework_path, takes its control object and resets it, then resolves five
 * functions by name. Each test drives the state through Control and calls the functions, checking
 * that completions run on the given DispatchQueue with the state current when they run, that
 * completions can be delayed, that missing frameworks and functions yield null, and that
 * notifications are posted only while registered. TearDown resets the state, removes leftover
 * registrations and restores the system root that one test changes.
 */
#include <atomic>
#include <filesystem>
#include <future>
#include <mutex>
#include <vector>

#include <gmock/gmock.h>

#include "platform/loadable_bundle.h"
#include "platform/mediaremote.h"
#include "support/temp_dir.h"
#include "support/wait.h"

namespace {

using namespace std::chrono_literals;
using platform::Dictionary;
using platform::DispatchQueue;
using platform::LoadableBundle;
using platform::Notification;
namespace mr = platform::mediaremote;
namespace names = platform::mediaremote::names;

// The five functions, looked up by name as the program does.
struct Functions {
    mr::RegisterForNowPlayingNotificationsFunction register_for_notifications = nullptr;
    mr::UnregisterForNowPlayingNotificationsFunction unregister_for_notifications = nullptr;
    mr::GetNowPlayingApplicationPIDFunction get_pid = nullptr;
    mr::GetNowPlayingApplicationIsPlayingFunction get_is_playing = nullptr;
    mr::GetNowPlayingInfoFunction get_info = nullptr;

    // Each pointer is resolved from the bundle by its exported name, the same way the program
    // looks them up.
    explicit Functions(LoadableBundle& bundle)
        : register_for_notifications(bundle.function<mr::RegisterForNowPlayingNotificationsFunction>(
              "MRMediaRemoteRegisterForNowPlayingNotifications")),
          unregister_for_notifications(bundle.function<mr::UnregisterForNowPlayingNotificationsFunction>(
              "MRMediaRemoteUnregisterForNowPlayingNotifications")),
          get_pid(bundle.function<mr::GetNowPlayingApplicationPIDFunction>(
              "MRMediaRemoteGetNowPlayingApplicationPID")),
          get_is_playing(bundle.function<mr::GetNowPlayingApplicationIsPlayingFunction>(
              "MRMediaRemoteGetNowPlayingApplicationIsPlaying")),
          get_info(bundle.function<mr::GetNowPlayingInfoFunction>("MRMediaRemoteGetNowPlayingInfo")) {}
};

class MediaRemoteStandInTest : public testing::Test {
protected:
    void SetUp() override {
        m_bundle = LoadableBundle::create(std::string(mr::framework_path));
        // If the bundle or the control object is missing, the test stops here; m_control is then
        // still null, which TearDown checks before using it.
        ASSERT_NE(m_bundle, nullptr);
        m_control = mr::control();
        ASSERT_NE(m_control, nullptr);
        m_control->reset();
        m_functions = std::make_unique<Functions>(*m_bundle);
    }
    void TearDown() override {
        if (m_control != nullptr) {
            m_control->reset();
            // Registrations are counted, so unregister is called once for each one a test left
            // behind.
            while (m_control->registration_count() > 0) {
                m_functions->unregister_for_notifications();
            }
        }
        // The root is restored on every run, because a test that points it at a temporary folder
        // would otherwise affect the tests after it.
        LoadableBundle::reset_system_root();
    }

    std::shared_ptr<LoadableBundle> m_bundle;
    mr::Control* m_control = nullptr;
    std::unique_ptr<Functions> m_functions;
    DispatchQueue m_queue = DispatchQueue::create("test.mediaremote");
};

TEST_F(MediaRemoteStandInTest, TheFrameworkIsFoundAtTheSystemPathAndOffersItsFunctions) {
    EXPECT_NE(m_functions->register_for_notifications, nullptr);
    EXPECT_NE(m_functions->unregister_for_notifications, nullptr);
    EXPECT_NE(m_functions->get_pid, nullptr);
    EXPECT_NE(m_functions->get_is_playing, nullptr);
    EXPECT_NE(m_functions->get_info, nullptr);
    // The framework does not offer this function, so the lookup yields null.
    EXPECT_EQ(m_bundle->function_pointer("MRMediaRemoteSendCommand"), nullptr);
    EXPECT_TRUE(m_bundle->location().string().starts_with(LoadableBundle::system_root().string()));
}

TEST_F(MediaRemoteStandInTest, MissingFrameworksAndFunctionsFailCleanly) {
    EXPECT_EQ(LoadableBundle::create("/System/Library/PrivateFrameworks/Nothing.framework"), nullptr);

    // A folder without a loadable executable is a bundle whose functions cannot be found.
    test::TempDir root;
    // A file that is not a library is found as a bundle, but loading it fails with a message, no
    // function resolves, and no control object is available.
    root.write("System/Library/PrivateFrameworks/MediaRemote.framework/MediaRemote", "not a library");
    LoadableBundle::set_system_root(root.path());
    auto broken = LoadableBundle::create(std::string(mr::framework_path));
    ASSERT_NE(broken, nullptr);
    EXPECT_FALSE(broken->load());
    EXPECT_FALSE(broken->load_error().empty());
    EXPECT_EQ(broken->function_pointer("MRMediaRemoteGetNowPlayingInfo"), nullptr);
    EXPECT_EQ(mr::control(), nullptr);

    // In the incomplete root some functions resolve and others do not.
    LoadableBundle::set_system_root(mr::incomplete_system_root());
    auto incomplete = LoadableBundle::create(std::string(mr::framework_path));
    ASSERT_NE(incomplete, nullptr);
    EXPECT_NE(incomplete->function_pointer("MRMediaRemoteGetNowPlayingInfo"), nullptr);
    EXPECT_EQ(incomplete->function_pointer("MRMediaRemoteGetNowPlayingApplicationIsPlaying"), nullptr);
}

TEST_F(MediaRemoteStandInTest, CompletionsRunOnTheGivenQueueWithTheStateOfTheirTime) {
    const platform::Bytes artwork{0x89, 'P', 'N', 'G'};
    m_control->set_state({4242, true,
                          Dictionary{{std::string(names::title), "Song"},
                                     {std::string(names::artist), "Artist"},
                                     {std::string(names::duration), 215.5},
                                     {std::string(names::elapsed_time), 12.25},
                                     {std::string(names::timestamp), platform::Date{1700000000.5}},
                                     {std::string(names::artwork_mime_type), "image/png"},
                                     {std::string(names::artwork_data), artwork}}});

    // A blocker holds the queue, so the state changes between the calls and their completions.
    test::Signal release;
    // While the blocker holds the queue's thread, the three completions wait behind it. The state
    // is changed in the meantime, so the playing flag false and the title "Later song" show that
    // the state is read when a completion runs, not when its function was called; the pid 4242 is
    // unchanged.
    m_queue.async([&] { release.wait(); });
    std::promise<std::pair<std::int32_t, bool>> pid;
    std::promise<std::pair<bool, bool>> playing;
    std::promise<std::pair<std::shared_ptr<const Dictionary>, bool>> info;
    m_functions->get_pid(m_queue, [&](std::int32_t value) { pid.set_value({value, m_queue.is_current()}); });
    m_functions->get_is_playing(m_queue, [&](bool value) {
        playing.set_value({value, m_queue.is_current()});
    });
    m_functions->get_info(m_queue, [&](std::shared_ptr<const Dictionary> value) {
        info.set_value({std::move(value), m_queue.is_current()});
    });
    auto state = m_control->state();
    state.playing = false;
    (*state.info).set(std::string(names::title), "Later song");
    m_control->set_state(state);
    release.notify();

    EXPECT_EQ(pid.get_future().get(), std::make_pair(4242, true));
    EXPECT_EQ(playing.get_future().get(), std::make_pair(false, true));
    const auto [dictionary, on_queue] = info.get_future().get();
    EXPECT_TRUE(on_queue);
    ASSERT_NE(dictionary, nullptr);
    EXPECT_EQ(*dictionary->text(names::title), "Later song");
    EXPECT_EQ(dictionary->real(names::duration), 215.5);
    EXPECT_EQ(dictionary->find(names::timestamp)->date()->seconds_since_1970, 1700000000.5);
    EXPECT_EQ(*dictionary->find(names::artwork_data)->bytes(), artwork);

    // Without information the dictionary is absent.
    m_control->set_state({1, false, std::nullopt});
    std::promise<std::shared_ptr<const Dictionary>> none;
    m_functions->get_info(m_queue,
                          [&](std::shared_ptr<const Dictionary> value) { none.set_value(std::move(value)); });
    EXPECT_EQ(none.get_future().get(), nullptr);
    m_queue.sync([] {}); // the completions have returned before their promises go
}

TEST_F(MediaRemoteStandInTest, CompletionsCanBeDelayed) {
    m_control->set_completion_delay(60ms);
    const auto start = std::chrono::steady_clock::now();
    std::promise<std::chrono::steady_clock::duration> answered;
    m_functions->get_pid(m_queue,
                         [&](std::int32_t) { answered.set_value(std::chrono::steady_clock::now() - start); });
    // At least the 60 ms delay set on the control object must pass before the completion runs.
    EXPECT_GE(answered.get_future().get(), 60ms);
    m_queue.sync([] {});
}

TEST_F(MediaRemoteStandInTest, NotificationsArePostedOnlyWhileRegisteredFromTheRegisteredQueue) {
    auto& center = platform::NotificationCenter::default_center();
    std::mutex mutex;
    std::vector<std::string> seen;
    std::atomic<bool> on_queue{true};
    test::Counter count;
    const auto record = [&](const Notification& n) {
        on_queue = on_queue && m_queue.is_current();
        const auto& info = *n.user_info;
        std::string entry = n.name + " pid=" + std::to_string(*info.integer(names::pid_user_info_key));
        if (auto playing = info.integer(names::is_playing_user_info_key)) {
            entry += " playing=" + std::to_string(*playing);
        }
        {
            std::lock_guard lock(mutex);
            seen.push_back(entry);
        }
        count.increment();
    };
    const auto info_token = center.add_observer(std::string(names::info_did_change_notification), record);
    const auto playing_token =
        center.add_observer(std::string(names::is_playing_did_change_notification), record);

    // Nothing is registered yet, so the update posts nothing and a direct post reports false.
    m_control->update({7, true, Dictionary{{std::string(names::title), "Before"}}});
    EXPECT_FALSE(m_control->post_info_did_change());

    m_functions->register_for_notifications(m_queue);
    EXPECT_EQ(m_control->registration_count(), 1);
    // An update while registered posts two notifications, info first and then is-playing, each
    // carrying the new pid 8.
    m_control->update({8, true, Dictionary{{std::string(names::title), "After"}}});
    ASSERT_TRUE(count.wait_for(2));
    // A hand-made post carries only a pid key, so its entry has no playing part.
    EXPECT_TRUE(m_control->post(Notification{std::string(names::info_did_change_notification),
                                             Dictionary{{std::string(names::pid_user_info_key), 9}}}));
    ASSERT_TRUE(count.wait_for(3));

    m_functions->unregister_for_notifications();
    EXPECT_EQ(m_control->registration_count(), 0);
    // After unregistering, posts report false and nothing is delivered.
    EXPECT_FALSE(m_control->post_is_playing_did_change());
    m_queue.sync([] {}); // anything posted would have been delivered by now

    // The observers are removed before seen is read under the lock.
    center.remove_observer(info_token);
    center.remove_observer(playing_token);
    std::lock_guard lock(mutex);
    EXPECT_THAT(seen, testing::ElementsAre(
                          "kMRMediaRemoteNowPlayingInfoDidChangeNotification pid=8",
                          "kMRMediaRemoteNowPlayingApplicationIsPlayingDidChangeNotification pid=8 playing=1",
                          "kMRMediaRemoteNowPlayingInfoDidChangeNotification pid=9"));
    EXPECT_TRUE(on_queue.load());
}

} // namespace
