// Loading the now-playing framework, and the system version test that chooses between it and the
// adapter.

#include <gmock/gmock.h>

#include "definitions/origins/media_remote.h"
#include "definitions/origins/system_media_observer.h"
#include "platform/loadable_bundle.h"
#include "platform/system_info.h"
#include "support/log_capture.h"
#include "support/temp_dir.h"
#include "util/exception.h"

namespace {

using platform::LoadableBundle;
using platform::system_info::OsVersion;

// Tests that change the reported OS version or the bundle system root. The version is saved when
// the fixture is built, and both are restored after each test.
class MediaRemoteFramework : public testing::Test {
protected:
    void TearDown() override {
        LoadableBundle::reset_system_root();
        platform::system_info::set_os_version(m_version);
    }

    const OsVersion m_version = platform::system_info::os_version();
};

TEST_F(MediaRemoteFramework, IsAvailableOnlyBeforeMacOs15Point4) {
    // The boundary is 15.4.0: the cases below it, including 15.3.9, have the framework, and those
    // from it on do not.
    const std::pair<OsVersion, bool> cases[] = {{{11, 0, 0}, true},
                                                {{15, 3, 9}, true},
                                                {{15, 4, 0}, false},
                                                {{15, 4, 1}, false},
                                                {{16, 0, 0}, false}};
    for (const auto& [version, available] : cases) {
        platform::system_info::set_os_version(version);
        EXPECT_EQ(apple::mediaremote_framework_available(), available)
            << version.major << "." << version.minor << "." << version.patch;
    }
}

// With the default system root, creation succeeds and each of the five framework functions
// resolves to a non-null pointer.
TEST_F(MediaRemoteFramework, LoadsTheFiveFunctions) {
    const auto loader = MediaRemote::create();
    ASSERT_NE(loader, nullptr);
    EXPECT_NE(loader->registerForNowPlayingNotifications(), nullptr);
    EXPECT_NE(loader->unregisterForNowPlayingNotifications(), nullptr);
    EXPECT_NE(loader->getNowPlayingApplicationPID(), nullptr);
    EXPECT_NE(loader->getNowPlayingInfo(), nullptr);
    EXPECT_NE(loader->getNowPlayingApplicationIsPlaying(), nullptr);
}

// Three roots fail in different ways: one has no framework, one holds a file that is not a
// library, and one lacks a function. In each case create() gives null, logging the cause where a
// message is expected, and the observer's constructor throws.
TEST_F(MediaRemoteFramework, AMissingFrameworkOrFunctionFailsTheObserversConstruction) {
    test::TempDir empty_root;
    test::TempDir broken_root;
    broken_root.write("System/Library/PrivateFrameworks/MediaRemote.framework/MediaRemote", "not a library");
    const std::pair<std::filesystem::path, const char*> cases[] = {
        {empty_root.path(), nullptr},
        {broken_root.path(), "MediaRemote: The framework cannot be loaded: "},
        // The incomplete framework lacks the playing-state getter: calling it later would crash.
        {platform::mediaremote::incomplete_system_root(),
         "MediaRemote: The framework does not export MRMediaRemoteGetNowPlayingApplicationIsPlaying"},
    };
    for (const auto& [root, message] : cases) {
        SCOPED_TRACE(root);
        LoadableBundle::set_system_root(root);
        test::LogCapture log;
        EXPECT_EQ(MediaRemote::create(), nullptr);
        if (message != nullptr) {
            EXPECT_TRUE(log.contains(message)) << log.text();
        }
        // Construction must throw; reaching the next line is a failure.
        try {
            media::SystemMediaObserver observer;
            ADD_FAILURE() << "the observer was constructed";
        } catch (const util::exception& e) {
            EXPECT_STREQ(e.what(), "Failed to initialize MediaRemote Framework");
        }
    }
}

} // namespace
