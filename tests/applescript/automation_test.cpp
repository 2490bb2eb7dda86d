/*
 * Tests the asynchronous automation-permission check of Application against a simulated scripting
 * layer. Each test installs and launches simulated applications, sets the status or delay their
 * permission checks answer with, then calls automatable() with callbacks taken from a shared
 * Answers record and waits on its counter. The record keeps tags, states and thread ids in arrival
 * order, so tests can check how statuses map to states, the order of answers and which thread
 * delivered them. TearDown resets the simulation and the shared workspace so no installed
 * application or pending check carries into the next test.
 */
#include <mutex>
#include <thread>
#include <vector>

#include <gmock/gmock.h>

#include "applescript/application.h"
#include "platform/apple_events.h"
#include "platform/scripting_simulation.h"
#include "platform/workspace.h"
#include "support/wait.h"

namespace {

using namespace std::chrono_literals;
using nadrel::applescript::Application;
using nadrel::applescript::AutomationState;
namespace simulation = platform::scripting::simulation;
namespace apple_events = platform::apple_events;

// Answers in arrival order, with the thread each came on. Shared with the callbacks, which may outlive
// a failed test.
struct Answers {
    // Guards answers and threads, which callbacks append to from other threads while the test
    // reads them.
    std::mutex mutex;
    std::vector<std::pair<int, AutomationState>> answers;
    std::vector<std::thread::id> threads;
    // Incremented only after the lock is released, so a waiter woken by the count finds the
    // matching entry already recorded.
    test::Counter count;

    nadrel::applescript::AutomationCallback callback(int tag) {
        // The tag tells which request an answer belongs to, so the ordering tests can compare
        // arrival order with call order.
        return [this, tag](AutomationState state) {
            {
                std::lock_guard lock(mutex);
                answers.emplace_back(tag, state);
                threads.push_back(std::this_thread::get_id());
            }
            count.increment();
        };
    }
    // Returns a copy taken under the lock, so assertions never read a vector another thread may be
    // growing.
    std::vector<std::pair<int, AutomationState>> snapshot() {
        std::lock_guard lock(mutex);
        return answers;
    }
};

class AutomationTest : public testing::Test {
protected:
    void TearDown() override {
        // Uninstalling answers every check still waiting, so no queue stays blocked for the next test.
        simulation::reset();
        platform::Workspace::shared().reset();
    }

    // Checks need a running application: installing alone is not enough, as the terminated case in
    // MapsEachStatusToItsState shows.
    std::shared_ptr<simulation::SimulatedApplication> launch(const std::string& id, std::int32_t pid) {
        auto app = simulation::install(id, "App");
        app->launch(pid);
        return app;
    }

    std::shared_ptr<Answers> answers = std::make_shared<Answers>();
};

TEST_F(AutomationTest, MapsEachStatusToItsState) {
    auto app = launch("org.example.app", 100);
    // Each simulated status paired with the state it must map to; statuses without a state of
    // their own, such as parameter_error or -1, fall to Undetermined.
    const std::vector<std::pair<std::int32_t, AutomationState>> cases{
        {apple_events::no_error, AutomationState::Permitted},
        {apple_events::event_would_require_user_consent, AutomationState::ConsentRequired},
        {apple_events::event_not_permitted, AutomationState::Denied},
        {apple_events::parameter_error, AutomationState::Undetermined},
        {-1, AutomationState::Undetermined},
    };
    const Application application("org.example.app");
    for (std::size_t i = 0; i < cases.size(); ++i) {
        app->set_automation_permission(cases[i].first);
        application.automatable(answers->callback(static_cast<int>(i)));
        // Waiting for i + 1 answers makes each round wait for its own answer before the next
        // permission is set, so back() is always this round's.
        ASSERT_TRUE(answers->count.wait_for(static_cast<int>(i) + 1));
        EXPECT_EQ(answers->snapshot().back().second, cases[i].second) << cases[i].first;
    }
    // An application that does not run cannot be asked.
    app->set_automation_permission(apple_events::no_error);
    // The permission is left at no_error, so an Undetermined answer after terminate comes from the
    // application not running, not from the status.
    app->terminate();
    application.automatable(answers->callback(99));
    ASSERT_TRUE(answers->count.wait_for(static_cast<int>(cases.size()) + 1));
    EXPECT_EQ(answers->snapshot().back().second, AutomationState::Undetermined);
}

TEST_F(AutomationTest, UnscriptableApplicationIsAnsweredAtOnceOnTheCallersThread) {
    const Application missing("org.example.missing");
    // missing was never installed; the answer comes back during the call, so the snapshot right
    // after it already holds it without waiting.
    missing.automatable(answers->callback(1));
    const auto answered = answers->snapshot();
    ASSERT_EQ(answered.size(), 1u);
    EXPECT_EQ(answered[0].second, AutomationState::NoScriptingInterface);
    EXPECT_EQ(answers->threads[0], std::this_thread::get_id());

    // An empty bundle id is answered the same way as an uninstalled one.
    const Application empty("");
    empty.automatable(answers->callback(2));
    EXPECT_EQ(answers->snapshot().back().second, AutomationState::NoScriptingInterface);
}

TEST_F(AutomationTest, ChecksOfOneApplicationRunOneAfterAnotherInOrder) {
    auto app = launch("org.example.app", 100);
    // Each check takes 20 ms, long enough that checks running side by side would overlap and push
    // the concurrency count above one.
    app->set_automation_permission(apple_events::no_error, 20ms);
    const Application application("org.example.app");
    for (int i = 0; i < 4; ++i) {
        application.automatable(answers->callback(i));
    }
    ASSERT_TRUE(answers->count.wait_for(4));
    const auto answered = answers->snapshot();
    for (int i = 0; i < 4; ++i) {
        // Tags must arrive as 0, 1, 2, 3: checks of one application are answered in call order.
        EXPECT_EQ(answered[static_cast<std::size_t>(i)], std::make_pair(i, AutomationState::Permitted));
        // These answers come from another thread, unlike the immediate NoScriptingInterface
        // answer.
        EXPECT_NE(answers->threads[static_cast<std::size_t>(i)], std::this_thread::get_id());
    }
    EXPECT_EQ(app->permission_check_count(), 4);
    EXPECT_EQ(app->max_concurrent_permission_checks(), 1);
}

TEST_F(AutomationTest, ASlowApplicationDoesNotHoldUpTheChecksOfAnother) {
    auto slow = launch("org.example.slow", 100);
    auto quick = launch("org.example.quick", 101);
    // With never, the slow application's check does not answer until its permission is set again.
    slow->set_automation_permission(apple_events::no_error, simulation::SimulatedApplication::never);
    quick->set_automation_permission(apple_events::event_not_permitted);

    Application("org.example.slow").automatable(answers->callback(1));
    // Waits until the slow check has started, so the quick request is made while the slow one is
    // blocked.
    ASSERT_TRUE(test::wait_until([&] { return slow->permission_check_count() == 1; }));
    Application("org.example.quick").automatable(answers->callback(2));
    // The first answer to arrive must be the quick application's, so its check did not queue
    // behind the blocked one.
    ASSERT_TRUE(answers->count.wait_for(1));
    EXPECT_EQ(answers->snapshot().front(), std::make_pair(2, AutomationState::Denied));

    // The test expects setting the permission again to let the blocked check finish with
    // Permitted.
    slow->set_automation_permission(apple_events::no_error);
    ASSERT_TRUE(answers->count.wait_for(2));
    EXPECT_EQ(answers->snapshot().back(), std::make_pair(1, AutomationState::Permitted));
}

} // namespace
