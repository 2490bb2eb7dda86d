/*
 * Tests property path accessors over a simulated player whose pTrk/pnam property holds text.
 * ApplicationPropertyPathAccessor asks the application on every get, and its clone takes the
 * application over so the original can no longer be read through its const get.
 * ConvertingConstPropertyPathAccessor wraps a const-readable inner accessor and a converter and
 * reads the inner one once per get. The tests also check the errors for a null application, a null
 * accessor, a null converter and an accessor readable only through its non-const get.
 */
#include <gmock/gmock.h>

#include "applescript/property_path_accessor.h"
#include "platform/scripting_simulation.h"
#include "platform/workspace.h"

namespace {

using namespace nadrel::applescript;
using platform::scripting::Object;
namespace simulation = platform::scripting::simulation;

constexpr const char* player = "org.example.player";

// Readable only through its non-const get(), as a mutable accessor would be.
class MutableAccessor final : public PropertyPathAccessor<std::string> {
public:
    // Only the non-const get is overridden, so a converting accessor handed this one must refuse
    // it as not const-readable.
    PropertyPathAccessResult<std::string> get() override { return "mutable"; }
    std::unique_ptr<PropertyPathAccessor<std::string>> clone() override {
        return std::make_unique<MutableAccessor>();
    }
};

// Converter used below: the length of the text, or nothing when the read gave nothing; Song gives
// 4, Longer gives 6.
PropertyPathAccessResult<std::size_t> text_length(const PropertyPathAccessResult<std::string>& text) {
    return text ? std::optional<std::size_t>(text->size()) : std::nullopt;
}

class PropertyPathAccessorTest : public testing::Test {
protected:
    void SetUp() override {
        app = simulation::install(player, "Player");
        app->launch(4242);
        app->set("pTrk/pnam", Object::text("Song"));
    }
    void TearDown() override {
        simulation::reset();
        platform::Workspace::shared().reset();
    }

    std::shared_ptr<simulation::SimulatedApplication> app;
};

TEST_F(PropertyPathAccessorTest, ApplicationAccessorReadsAnewOnEveryGetAndCloneTakesItOver) {
    ApplicationPropertyPathAccessor<PropertyType::Text> accessor(player, parse_property_path("pTrk/pnam"));
    EXPECT_EQ(accessor.get(), "Song");
    app->set("pTrk/pnam", Object::text("Other"));
    EXPECT_EQ(std::as_const(accessor).get(), "Other");
    // Two gets, two reads of the application: no value is cached between calls.
    EXPECT_EQ(app->get_count("pTrk/pnam"), 2);

    auto clone = accessor.clone();
    EXPECT_EQ(clone->get(), "Other");
    // Once cloned, the original's const get throws logic_error, because the clone now holds the
    // application.
    EXPECT_THROW(std::as_const(accessor).get(), std::logic_error);

    EXPECT_THAT(
        [] {
            // A null application is refused at construction with invalid_argument.
            ApplicationPropertyPathAccessor<PropertyType::Text>(std::shared_ptr<ApplicationInterface>(), {});
        },
        testing::ThrowsMessage<std::invalid_argument>(testing::StrEq("The application cannot be null")));
}

TEST_F(PropertyPathAccessorTest, ConvertingAccessorReadsItsInnerAccessorOncePerGet) {
    ConvertingConstPropertyPathAccessor<std::size_t, std::string> length(
        std::make_unique<ApplicationPropertyPathAccessor<PropertyType::Text>>(
            player, parse_property_path("pTrk/pnam")),
        text_length);
    EXPECT_EQ(length.get(), 4u);
    // One get of the converting accessor read the application exactly once.
    EXPECT_EQ(app->get_count("pTrk/pnam"), 1);

    // The clone reads through its own inner accessor; after the text changes to Longer it yields 6
    // and the read count reaches 2.
    auto clone = length.clone();
    app->set("pTrk/pnam", Object::text("Longer"));
    EXPECT_EQ(clone->get(), 6u);
    EXPECT_EQ(app->get_count("pTrk/pnam"), 2);

    // An empty accessor is const-readable, so it can be converted; every read gives the converter nothing.
    EmptyPropertyPathAccessor<std::string> empty;
    // The empty accessor is passed by value here rather than through a unique_ptr.
    ConvertingConstPropertyPathAccessor<std::size_t, std::string> from_empty(std::move(empty), text_length);
    EXPECT_EQ(from_empty.get(), std::nullopt);
}

TEST_F(PropertyPathAccessorTest, ConvertingAccessorRejectsWhatItCannotRead) {
    using Converting = ConvertingConstPropertyPathAccessor<std::size_t, std::string>;
    EXPECT_THAT([] { Converting(std::unique_ptr<ConstPropertyPathAccessor<std::string>>(), text_length); },
                testing::ThrowsMessage<std::invalid_argument>(testing::StrEq("The accessor cannot be null")));
    EXPECT_THAT(
        [] {
            Converting(std::make_unique<EmptyPropertyPathAccessor<std::string>>(), Converting::Converter());
        },
        testing::ThrowsMessage<std::invalid_argument>(testing::StrEq("The converter cannot be null")));
    // A MutableAccessor is present but not const-readable, so it fails with runtime_error rather
    // than invalid_argument.
    EXPECT_THAT(
        [] { Converting(MutableAccessor(), text_length); },
        testing::ThrowsMessage<std::runtime_error>(testing::StrEq("Not a const property path accessor")));
}

} // namespace
