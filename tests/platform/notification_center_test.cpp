/*
 * Tests the local notification centre: name-filtered delivery in registration order, observers
 * bound to a dispatch queue, removal in its several forms, and the centre whose deliveries run on
 * its own queue. Removal is checked before a post, by an observer from inside its own call, from a
 * second thread while a delivery blocks, and between two observers of one queued delivery. The
 * shared centres are checked for identity and delivery. The last test covers Value's conversions
 * between kinds and its deep, kind-sensitive equality. Cross-thread steps are ordered with
 * test::Signal, futures and a mutex held by the test.
 */
#include <atomic>
#include <future>
#include <mutex>
#include <thread>
#include <vector>

#include <gmock/gmock.h>

#include "platform/notification_center.h"
#include "support/wait.h"

namespace {

using namespace std::chrono_literals;
using platform::Dictionary;
using platform::LocalNotificationCenter;
using platform::Notification;

// The expectations show an empty name receives every notification. "first" reaches a, the
// catch-all and c in registration order and skips b. "second" reaches only the catch-all.
TEST(NotificationCenterTest, DeliversByNameInRegistrationOrderWithTheUserInformation) {
    LocalNotificationCenter center;
    std::vector<std::string> calls;
    center.add_observer("first", [&](const Notification& n) {
        // Dereferences the text without a check, so it relies on each post of "first" carrying a
        // "key" entry.
        calls.push_back("a:" + n.name + ":" + *n.user_info->text("key"));
    });
    center.add_observer("other", [&](const Notification& n) { calls.push_back("b:" + n.name); });
    center.add_observer("", [&](const Notification& n) { calls.push_back("all:" + n.name); });
    center.add_observer("first", [&](const Notification& n) { calls.push_back("c:" + n.name); });

    center.post("first", Dictionary{{"key", "value"}});
    center.post("second");
    EXPECT_THAT(calls, testing::ElementsAre("a:first:value", "all:first", "c:first", "all:second"));
    // A null callback is rejected with invalid_argument.
    EXPECT_THROW(center.add_observer("x", nullptr), std::invalid_argument);
}

TEST(NotificationCenterTest, AnObserverWithAQueueIsCalledOnThatQueue) {
    std::promise<bool> on_queue;
    LocalNotificationCenter center;
    auto queue = platform::DispatchQueue::create("test.observer");
    // The future is fulfilled inside the observer, so get() also waits for the delivery on the
    // queue, and is_current reports the thread the observer actually ran on.
    center.add_observer("n", queue, [&](const Notification&) { on_queue.set_value(queue.is_current()); });
    center.post("n");
    EXPECT_TRUE(on_queue.get_future().get());
}

TEST(NotificationCenterTest, ARemovedObserverIsNotCalledAgainEvenWhenItRemovesItself) {
    LocalNotificationCenter center;
    int removed_calls = 0;
    int self_calls = 0;
    const auto removed = center.add_observer("n", [&](const Notification&) { ++removed_calls; });
    // Declared before the lambda captures it by reference, so the observer sees the token assigned
    // below by the time it runs.
    platform::ObserverToken self;
    self = center.add_observer("n", [&](const Notification&) {
        ++self_calls;
        // Removes itself from inside its own delivery: the second post must not call it again.
        center.remove_observer(self);
    });
    center.remove_observer(removed);
    center.post("n");
    center.post("n");
    EXPECT_EQ(removed_calls, 0);
    EXPECT_EQ(self_calls, 1);
    // Both observers are gone: one removed before any post, one by itself.
    EXPECT_EQ(center.observer_count(), 0U);

    // Removing twice, or a token of another centre, removes nothing.
    LocalNotificationCenter other;
    int other_calls = 0;
    other.add_observer("n", [&](const Notification&) { ++other_calls; });
    // Neither a token from another centre nor a default token matches an observer here, so other's
    // own observer still runs once.
    other.remove_observer(removed);
    other.remove_observer(platform::ObserverToken{});
    other.post("n");
    EXPECT_EQ(other_calls, 1);
}

// The observer takes a lock that the remover holds while it removes: a removal that waited for the
// delivery in flight would never return.
TEST(NotificationCenterTest, RemovalDuringADeliveryOnAnotherThreadDoesNotWaitForIt) {
    LocalNotificationCenter center;
    std::mutex owner_lock;
    test::Signal entered;
    std::atomic<int> calls{0};
    const auto token = center.add_observer("n", [&](const Notification&) {
        ++calls;
        entered.notify();
        std::lock_guard lock(owner_lock);
    });

    // The test holds the lock first, so the observer blocks inside its delivery on the poster
    // thread until the unlock below.
    std::unique_lock lock(owner_lock);
    std::thread poster([&] { center.post("n"); });
    ASSERT_TRUE(entered.wait());
    // The removal runs on a third thread: a removal that blocked on the delivery would otherwise
    // hang this thread instead of failing the check.
    auto removal = std::async(std::launch::async, [&] { center.remove_observer(token); });
    EXPECT_EQ(removal.wait_for(test::default_timeout), std::future_status::ready);
    lock.unlock();
    poster.join();

    // The post after the removal must not reach the observer, leaving the count at the single
    // blocked delivery.
    center.post("n");
    EXPECT_EQ(calls.load(), 1);
}

// Deliveries on the centre's own queue check each observer just before calling it: an observer
// removed while an earlier observer of the same notification runs is skipped.
TEST(NotificationCenterTest, QueuedDeliveryOfTheDistributedKindSkipsObserversRemovedMeanwhile) {
    test::Signal first_entered;
    test::Signal release_first;
    test::Signal drained;
    std::atomic<int> second_calls{0};
    std::atomic<bool> first_on_poster{true};
    // With OnOwnQueue, post returns before any observer runs, and observers run on the centre's
    // queue rather than the posting thread.
    LocalNotificationCenter center(LocalNotificationCenter::Delivery::OnOwnQueue);
    const auto poster = std::this_thread::get_id();
    center.add_observer("n", [&](const Notification&) {
        first_on_poster = std::this_thread::get_id() == poster;
        first_entered.notify();
        // Keeps the delivery of "n" stuck in the first observer, so the second observer's turn is
        // still ahead when the test removes it.
        release_first.wait();
    });
    const auto second = center.add_observer("n", [&](const Notification&) { ++second_calls; });

    center.post("n"); // returns before the delivery
    ASSERT_TRUE(first_entered.wait());
    EXPECT_FALSE(first_on_poster.load());
    center.remove_observer(second);
    release_first.notify();

    // The test relies on deliveries running in post order, so reaching the "done" observer means
    // the delivery of "n" has finished.
    center.add_observer("done", [&](const Notification&) { drained.notify(); });
    center.post("done");
    ASSERT_TRUE(drained.wait());
    EXPECT_EQ(second_calls.load(), 0);
}

TEST(NotificationCenterTest, TheSharedCentresAreDistinctAndLastTheProcess) {
    auto& default_center = platform::NotificationCenter::default_center();
    auto& distributed = platform::NotificationCenter::distributed_center();
    // Each call returns the same object.
    EXPECT_EQ(&default_center, &platform::NotificationCenter::default_center());
    EXPECT_NE(static_cast<void*>(&default_center), static_cast<void*>(&distributed));

    // Shared: the centre's delivery thread outlives the test.
    auto delivered = std::make_shared<test::Signal>();
    const auto token = distributed.add_observer("com.example.Changed", [delivered](const Notification& n) {
        // Checks user_info before reading it, so a post of the same name without a dictionary is
        // ignored.
        if (n.user_info && n.user_info->integer("count") == 3) {
            delivered->notify();
        }
    });
    distributed.post("com.example.Changed", Dictionary{{"count", 3}});
    EXPECT_TRUE(delivered->wait());
    // Removing the observer keeps the shared centre from calling it in later tests.
    distributed.remove_observer(token);
}

TEST(ValueTest, ReadsNumbersAcrossKindsAndComparesDeeply) {
    using platform::Value;
    // Reals are truncated toward zero: 3.9 gives 3 and -3.9 gives -3. 1e300 saturates at the int64
    // maximum, and NaN gives 0.
    EXPECT_EQ(Value(3.9).integer(), 3);
    EXPECT_EQ(Value(-3.9).integer(), -3);
    EXPECT_EQ(Value(true).integer(), 1);
    EXPECT_EQ(Value(7).real(), 7.0);
    EXPECT_EQ(Value(0).boolean(), false);
    EXPECT_EQ(Value(1e300).integer(), std::numeric_limits<std::int64_t>::max());
    EXPECT_EQ(Value(std::nan("")).integer(), 0);
    // Text is never parsed as a number, and a number has no text.
    EXPECT_EQ(Value("7").integer(), std::nullopt);
    EXPECT_EQ(Value(7).text(), nullptr);
    EXPECT_EQ(Value(platform::Date{12.5}).date()->seconds_since_1970, 12.5);

    const Dictionary nested{{"bytes", platform::Bytes{1, 2, 3}}, {"list", platform::Array{1, "two"}}};
    const Value a(Dictionary{{"inner", nested}});
    const Value b(Dictionary{{"inner", nested}});
    const Value c(Dictionary{{"inner", Dictionary{{"bytes", platform::Bytes{1, 2}}}}});
    EXPECT_EQ(a, b);
    EXPECT_FALSE(a == c);
    // Equality compares kinds: integer 1 and real 1.0 differ.
    EXPECT_FALSE(Value(1) == Value(1.0));
    ASSERT_NE(a.dictionary(), nullptr);
    EXPECT_EQ(*a.dictionary()->find("inner")->dictionary()->find("bytes")->bytes(),
              (platform::Bytes{1, 2, 3}));
}

} // namespace
