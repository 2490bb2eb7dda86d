#pragma once

#include <memory>

#include "pipeline/pipeline.h"
#include "support/pipeline/fakes.h"

namespace test::pipeline {

// A pipeline with the test id enumerations registered, fakes to add, and an origin to report through.
struct Harness {
    explicit Harness(::pipeline::PipelineOptions options = {},
                     std::shared_ptr<PlayerManager> players = nullptr);
    ~Harness();

    Harness(const Harness&) = delete;
    Harness& operator=(const Harness&) = delete;

    std::shared_ptr<FakeFilter> add_filter(TestFilters id);
    std::shared_ptr<FakeTransformer> add_transformer(TestTransformers id);
    std::shared_ptr<FakeAmender> add_amender(TestAmenders id);
    std::shared_ptr<FakeConsumer> add_consumer(TestConsumers id,
                                               std::vector<AmenderSelectionInfo> selections = {});
    void use_comparators();
    // Adds the origin and activates the pipeline.
    void start();
    // Reports through the origin; fails the test when the origin has no callback.
    void report(std::vector<std::shared_ptr<const Media>> media);

    std::shared_ptr<EventLog> log = std::make_shared<EventLog>();
    std::shared_ptr<FakeOrigin> origin = std::make_shared<FakeOrigin>();
    std::unique_ptr<::pipeline::Pipeline> pipeline;
};

} // namespace test::pipeline
