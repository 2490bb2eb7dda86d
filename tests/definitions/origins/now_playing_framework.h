#pragma once

#include <cstdint>
#include <memory>
#include <utility>

#include <gtest/gtest.h>

#include "platform/mediaremote.h"
#include "platform/notification_center.h"
#include "support/wait.h"

namespace test::origins {

// Drives the now-playing framework stand-in as a player would.
class NowPlayingFramework {
public:
    NowPlayingFramework() : m_control(platform::mediaremote::control()) {
        if (m_control != nullptr) {
            m_control->reset();
        }
    }
    ~NowPlayingFramework() {
        if (m_control != nullptr) {
            m_control->reset();
        }
    }
    NowPlayingFramework(const NowPlayingFramework&) = delete;
    NowPlayingFramework& operator=(const NowPlayingFramework&) = delete;

    platform::mediaremote::Control* control() const { return m_control; }

    // The application's information changes: the framework's state and both of its notifications.
    // Returns once the observer has taken it in, for the framework answers with the state of the moment.
    void report(std::int32_t pid, platform::Dictionary info, bool playing = true) {
        m_control->update({pid, playing, std::move(info)});
        settle();
    }
    // Only the information notification.
    void report_info(std::int32_t pid, platform::Dictionary info, bool playing = true) {
        m_control->set_state({pid, playing, std::move(info)});
        EXPECT_TRUE(m_control->post_info_did_change());
        settle();
    }

    // Waits until the observer's queue has run what the framework's notifications put on it so far (the
    // answers to them included): the framework posts on that queue, and a notification posted from a
    // first one's delivery comes after everything that was queued by then.
    void settle() {
        auto& center = platform::NotificationCenter::default_center();
        auto done = std::make_shared<test::Signal>();
        const auto token =
            center.add_observer("test.settle", [control = m_control, done](const platform::Notification& n) {
                if (n.user_info->integer("round") == 1) {
                    control->post({"test.settle", platform::Dictionary{{"round", 2}}});
                } else {
                    done->notify();
                }
            });
        EXPECT_TRUE(m_control->post({"test.settle", platform::Dictionary{{"round", 1}}}));
        EXPECT_TRUE(done->wait());
        center.remove_observer(token);
    }

private:
    platform::mediaremote::Control* m_control;
};

} // namespace test::origins
