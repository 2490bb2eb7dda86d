/*
 * Builds a test pipeline with the test hook-id enumerations registered, and adds fakes that share
 * the harness's event log. The test then calls start() to attach the origin and activate the
 * pipeline, and report() to push media through it.
 */
#include "support/pipeline/harness.h"

#include <gtest/gtest.h>

namespace test::pipeline {

Harness::Harness(::pipeline::PipelineOptions options, std::shared_ptr<PlayerManager> players)
    : pipeline(std::make_unique<::pipeline::Pipeline>(std::move(players), options)) {
    // Each enumeration is registered under its hook type, so the fakes' ids are known to the
    // pipeline before any fake is inserted.
    pipeline->register_hook_ids<TestTaps>(HookType::Tap);
    pipeline->register_hook_ids<TestFilters>(HookType::Filter);
    pipeline->register_hook_ids<TestTransformers>(HookType::Transformer);
    pipeline->register_hook_ids<TestAmenders>(HookType::Amender);
    pipeline->register_hook_ids<TestConsumers>(HookType::Consumer);
}

// Resetting explicitly destroys the pipeline while the origin and log that it may still reference
// are alive.
Harness::~Harness() {
    pipeline.reset();
}

std::shared_ptr<FakeFilter> Harness::add_filter(TestFilters id) {
    auto filter = std::make_shared<FakeFilter>(id, log);
    pipeline->insert_modifier(filter);
    return filter;
}

std::shared_ptr<FakeTransformer> Harness::add_transformer(TestTransformers id) {
    auto transformer = std::make_shared<FakeTransformer>(id, log);
    pipeline->insert_modifier(transformer);
    return transformer;
}

std::shared_ptr<FakeAmender> Harness::add_amender(TestAmenders id) {
    auto amender = std::make_shared<FakeAmender>(id, log);
    pipeline->add_amender(amender);
    return amender;
}

std::shared_ptr<FakeConsumer> Harness::add_consumer(TestConsumers id,
                                                    std::vector<AmenderSelectionInfo> selections) {
    auto consumer = std::make_shared<FakeConsumer>(id, log);
    // Only selections that name an amender become declared amenders. The other selections are
    // still kept in `selections`.
    for (const auto& info : selections) {
        if (info.amender_id) {
            consumer->declared_amenders.push_back(*info.amender_id);
        }
    }
    consumer->selections = std::move(selections);
    pipeline->add_consumer(consumer);
    return consumer;
}

void Harness::use_comparators() {
    pipeline->set_media_comparator_factory(std::make_shared<TestComparatorFactory>());
}

void Harness::start() {
    pipeline->add_media_origin(origin);
    pipeline->active(true);
}

// EXPECT_TRUE fails the test without stopping it, so the test continues after a report that had no
// callback.
void Harness::report(std::vector<std::shared_ptr<const Media>> media) {
    EXPECT_TRUE(origin->report(std::move(media)));
}

} // namespace test::pipeline
