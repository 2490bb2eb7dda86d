/*
 * Tests registering and finding hooks: which hooks insert_modifier, add_amender and add_consumer
 * refuse and with which message, that a refused call leaves the registered hooks as they were, and
 * that registration closes once an origin is added or a hook method has run. Lookup relies on each
 * id enum being registered to a hook type: find_hook returns null for an unknown id of a
 * registered enum, and register_hook_ids adds another enum.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "pipeline/pipeline.h"
#include "support/pipeline/harness.h"

namespace {

using namespace test::pipeline;
using pipeline::Pipeline;
using testing::StrEq;
using testing::ThrowsMessage;

// An id enum with no registered hook type, used first to make lookup fail and then registered as
// Modifier.
enum class UnregisteredIds : std::size_t { Zero = 0 };

// A tap whose id 0 equals the filter's, for the lookup that prefers taps.
struct FakeTap final : pipeline::Tap {
    std::size_t id() const override { return 0; }
    void operator()(const PipelineElement&) override {}
};

TEST(Registration, RefusesBadHooksBeforeChangingAnything) {
    Harness h;
    auto filter = h.add_filter(TestFilters::First);
    EXPECT_THAT([&] { h.pipeline->insert_modifier(nullptr); },
                ThrowsMessage<std::invalid_argument>(StrEq("the hook cannot be null")));
    EXPECT_THAT([&] { h.pipeline->add_amender(nullptr); },
                ThrowsMessage<std::invalid_argument>(StrEq("the hook cannot be null")));
    EXPECT_THAT([&] { h.pipeline->add_consumer(nullptr); },
                ThrowsMessage<std::invalid_argument>(StrEq("the hook cannot be null")));
    // A consumer is refused as a modifier by its kind, before any id check.
    EXPECT_THAT([&] { h.pipeline->insert_modifier(std::make_shared<FakeConsumer>(TestConsumers::First)); },
                ThrowsMessage<std::invalid_argument>(StrEq("the hook must be a modifier hook")));
    // The filter's id is taken, so the duplicate is reported.
    EXPECT_THAT(
        [&] { h.pipeline->insert_modifier(std::make_shared<FakeFilter>(TestFilters::First)); },
        ThrowsMessage<std::invalid_argument>(StrEq("a hook with that ID has already been registered")));
    // A filter by type that is no pipeline::Filter by class; its taken id is reported first.
    EXPECT_THAT(
        [&] {
            h.pipeline->insert_modifier(
                std::make_shared<FakeFilter>(TestFilters::Second, nullptr, HookType::Transformer));
        },
        ThrowsMessage<std::invalid_argument>(StrEq("the hook does not have the correct class type")));
    // Registering a transformer takes TestTransformers::First for the following check.
    h.add_transformer(TestTransformers::First);
    EXPECT_THAT(
        [&] {
            h.pipeline->insert_modifier(
                std::make_shared<FakeFilter>(TestFilters::First, nullptr, HookType::Transformer));
        },
        ThrowsMessage<std::invalid_argument>(StrEq("a hook with that ID has already been registered")));
    h.add_amender(TestAmenders::First);
    // Amenders and consumers report duplicates with their own messages.
    EXPECT_THAT(
        [&] { h.add_amender(TestAmenders::First); },
        ThrowsMessage<std::invalid_argument>(StrEq("an amender with that ID has already been registered")));
    h.add_consumer(TestConsumers::First);
    EXPECT_THAT(
        [&] { h.add_consumer(TestConsumers::First); },
        ThrowsMessage<std::invalid_argument>(StrEq("a consumer with that ID has already been registered")));
    // Only the filter and transformer are registered; no refused call added a hook.
    EXPECT_EQ(h.pipeline->hooks(HookType::Modifier).size(), 2U);
    EXPECT_EQ(h.pipeline->find_hook(TestFilters::First), filter);
}

TEST(Registration, EndsWithTheFirstOriginOrHookCall) {
    Harness h;
    h.add_consumer(TestConsumers::First);
    h.pipeline->active(true); // calls the consumer's enabled()
    EXPECT_THAT([&] { h.add_filter(TestFilters::First); },
                ThrowsMessage<std::runtime_error>(StrEq("pipeline instance is dirty")));

    // A second harness, because adding an origin also ends registration. Hooks, comparators and
    // view callbacks are then refused, but further origins are accepted.
    Harness g;
    g.pipeline->add_media_origin(g.origin);
    const auto dirty = ThrowsMessage<std::runtime_error>(StrEq("pipeline instance is dirty"));
    EXPECT_THAT([&] { g.add_filter(TestFilters::First); }, dirty);
    EXPECT_THAT([&] { g.add_amender(TestAmenders::First); }, dirty);
    EXPECT_THAT([&] { g.add_consumer(TestConsumers::First); }, dirty);
    EXPECT_THAT([&] { g.use_comparators(); }, dirty);
    EXPECT_THAT([&] { g.pipeline->set_media_view_callback([](const auto&) {}); }, dirty);
    EXPECT_THAT([&] { g.pipeline->set_source_view_callback([](const auto&) {}); }, dirty);
    EXPECT_NO_THROW(g.pipeline->add_media_origin(std::make_shared<FakeOrigin>()));
    // Adding another origin sends no further active() call to the first.
    EXPECT_EQ(g.origin->active_calls(), std::vector<bool>{false});
}

// An exception from the consumer's amender list aborts add_consumer without registering it:
// activation still finds no consumer, and the same id can be registered afterwards.
TEST(Registration, ConsumerWhoseAmendersThrowLeavesNothingBehind) {
    Harness h;
    auto failing = std::make_shared<FakeConsumer>(TestConsumers::First);
    failing->throw_in_amenders = true;
    EXPECT_THAT([&] { h.pipeline->add_consumer(failing); },
                ThrowsMessage<std::runtime_error>(StrEq("no amenders today")));
    EXPECT_EQ(h.pipeline->find_hook(TestConsumers::First), nullptr);
    EXPECT_THAT([&] { h.pipeline->active(true); },
                ThrowsMessage<std::runtime_error>(StrEq("cannot activate pipeline without a consumer")));
    EXPECT_NO_THROW(h.add_consumer(TestConsumers::First));
}

TEST(Lookup, FindsHooksByTypeAndId) {
    Harness h;
    auto filter = h.add_filter(TestFilters::First);
    auto transformer = h.add_transformer(TestTransformers::First);
    auto amender = h.add_amender(TestAmenders::First);

    EXPECT_EQ(h.pipeline->find_hook(TestTransformers::First), transformer);
    EXPECT_EQ(h.pipeline->find_hook(TestFilters::Second), nullptr);
    EXPECT_EQ(h.pipeline->find_hook_as<FakeAmender>(TestAmenders::First), amender);
    EXPECT_EQ(h.pipeline->find_hook_as<FakeAmender>(TestAmenders::Second), nullptr);
    // A hook of another type is refused with an exception instead of returning null.
    EXPECT_THAT([&] { h.pipeline->find_hook_as<FakeConsumer>(TestAmenders::First); },
                ThrowsMessage<std::invalid_argument>(StrEq("the hook does not have the expected type")));
    // An id enum with no registered type fails, unlike an unknown id of a registered enum, which
    // gives null.
    EXPECT_THAT([&] { h.pipeline->find_hook(UnregisteredIds::Zero); },
                ThrowsMessage<std::runtime_error>(StrEq("type for hook ID not registered")));

    // Any modifier: taps before filters before transformers.
    h.pipeline->register_hook_ids<UnregisteredIds>(HookType::Modifier);
    // A Modifier id resolves against all modifiers, and id 0 matches the filter here.
    EXPECT_EQ(h.pipeline->find_hook(UnregisteredIds::Zero), filter);
    auto tap = std::make_shared<FakeTap>();
    h.pipeline->insert_modifier(tap);
    EXPECT_EQ(h.pipeline->find_hook(UnregisteredIds::Zero), tap);

    // hooks() lists modifiers in registration order, unlike the ranking find_hook applies above.
    EXPECT_EQ(h.pipeline->hooks(HookType::Filter), std::vector<std::shared_ptr<pipeline::Hook>>{filter});
    EXPECT_EQ(h.pipeline->hooks(HookType::Modifier),
              (std::vector<std::shared_ptr<pipeline::Hook>>{filter, transformer, tap}));
    // Type value 0 returns all four registered hooks.
    EXPECT_EQ(h.pipeline->hooks(static_cast<HookType>(0)).size(), 4U);
    // Amenders count; consumers do not.
    EXPECT_TRUE(Pipeline::is_modifier_or_amender(amender));
    EXPECT_FALSE(Pipeline::is_modifier_or_amender(std::make_shared<FakeConsumer>(TestConsumers::First)));
}

} // namespace
