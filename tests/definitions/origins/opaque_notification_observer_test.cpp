/*
 * Exercises two notification observers. A bundle identifier observer, registered on a local
 * centre, passes on only usable identifiers and unregisters exactly once, whether removed early or
 * released by its last owner. A distributed notification observer stops calling back after it is
 * released. A centre that refuses every registration covers the failure path, which logs an error
 * and yields no observer.
 */
#include <gmock/gmock.h>

#include "definitions/origins/applescript/opaque_notification_observer.h"
#include "platform/workspace.h"
#include "support/log_capture.h"
#include "support/wait.h"

namespace {

using definitions::origins::applescript::detail::OpaqueNotificationObserver;
using definitions::origins::applescript::detail::register_distributed_notification_observer;
using platform::Dictionary;

// Of seven posts, only the last passes. Missing info, empty info, an empty string, a number,
// another key and another notification name are all ignored.
TEST(BundleIdentifierObserverTest, PassesOnlyNonEmptyBundleIdentifierTexts) {
    platform::LocalNotificationCenter center;
    std::vector<std::string> received;
    auto observer = register_bundle_identifier_observer(
        center, "launched", [&](const std::string& id) { received.push_back(id); });
    ASSERT_TRUE(observer);

    center.post("launched");
    center.post("launched", Dictionary{});
    center.post("launched", Dictionary{{"NSApplicationBundleIdentifier", ""}});
    center.post("launched", Dictionary{{"NSApplicationBundleIdentifier", 42}});
    center.post("launched", Dictionary{{"NSApplicationName", "Music"}});
    center.post("other", Dictionary{{"NSApplicationBundleIdentifier", "org.example.other"}});
    center.post("launched", Dictionary{{"NSApplicationBundleIdentifier", "com.apple.Music"}});
    EXPECT_THAT(received, testing::ElementsAre("com.apple.Music"));
}

// The observer is shared. Dropping one owner keeps it registered; dropping the last removes it,
// and later posts are not delivered.
TEST(BundleIdentifierObserverTest, RemovalHappensOnceEarlyOrWhenTheLastOwnerLetsGo) {
    platform::LocalNotificationCenter center;
    int calls = 0;
    const auto id = Dictionary{{"NSApplicationBundleIdentifier", "org.example.app"}};

    auto observer = register_bundle_identifier_observer(center, "n", [&](const std::string&) { ++calls; });
    auto second_owner = observer;
    observer.reset();
    center.post("n", id);
    EXPECT_EQ(calls, 1);
    second_owner.reset();
    EXPECT_EQ(center.observer_count(), 0u);
    center.post("n", id);
    EXPECT_EQ(calls, 1);

    // Removed early: the release removes nothing again, not even an observer added since.
    auto early = register_bundle_identifier_observer(center, "n", [&](const std::string&) { ++calls; });
    early->remove();
    EXPECT_FALSE(early->token());
    // This observer is added after the early removal. The count of 1 and the second call below
    // show that the release left it registered.
    auto other = register_bundle_identifier_observer(center, "n", [&](const std::string&) { ++calls; });
    early.reset();
    EXPECT_EQ(center.observer_count(), 1u);
    center.post("n", id);
    EXPECT_EQ(calls, 2);

    // A null centre is refused at construction.
    EXPECT_THAT(
        [] { OpaqueNotificationObserver(nullptr, platform::ObserverToken{1}); },
        testing::ThrowsMessage<std::runtime_error>(testing::StrEq("The notification center cannot be nil")));
}

// A centre that refuses every registration.
class RefusingCenter final : public platform::NotificationCenter {
public:
    void remove_observer(platform::ObserverToken) override {}

protected:
    // An empty token marks a refused registration, which makes the register function return null
    // and log an error.
    platform::ObserverToken add_observer_on(std::string, platform::DispatchQueue, Observer) override {
        return {};
    }
    void post_notification(platform::Notification) override {}
};

TEST(BundleIdentifierObserverTest, ARefusedRegistrationIsLoggedAndGivesNothing) {
    test::LogCapture log;
    RefusingCenter center;
    EXPECT_EQ(register_bundle_identifier_observer(center, "launched", [](const std::string&) {}), nullptr);
    EXPECT_TRUE(log.contains("ERROR AppleScript: Failed to register notification observer: launched"));
}

// The callback runs once per post while the observer is held.
TEST(DistributedNotificationObserverTest, CallsBackOnTheDeliveryThreadUntilReleased) {
    test::Counter calls;
    auto observer =
        register_distributed_notification_observer("org.example.changed", [&] { calls.increment(); });
    ASSERT_TRUE(observer);
    platform::NotificationCenter::distributed_center().post("org.example.changed");
    EXPECT_TRUE(calls.wait_for(1));
    observer.reset();
    // Posted after the release and ordered behind a marker on the same delivery queue.
    test::Signal marker;
    auto marker_observer =
        register_distributed_notification_observer("org.example.marker", [&] { marker.notify(); });
    // Both posts go to the same delivery queue, so the earlier post has been handled once the
    // marker's callback has run. The count staying at 1 shows the released observer is no longer
    // called.
    platform::NotificationCenter::distributed_center().post("org.example.changed");
    platform::NotificationCenter::distributed_center().post("org.example.marker");
    EXPECT_TRUE(marker.wait());
    EXPECT_EQ(calls.value(), 1);
}

} // namespace
