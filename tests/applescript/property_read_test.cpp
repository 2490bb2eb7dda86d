/*
 * Tests reading typed properties from a scriptable application by paths of four-character codes.
 * Text such as pTrk/cArt[12]/PNG parses into property, element-array and index components;
 * read_property walks them against a simulated application and converts the answer to the type
 * chosen by PropertyType. A step that is absent or an answer of another kind yields nothing, while
 * a malformed path throws. The fixture installs and launches the simulated player before each test
 * and resets the simulation and the workspace afterwards; the name, running state and handle of
 * Application are checked as well.
 */
#include <QImage>

#include <gmock/gmock.h>

#include "applescript/application.h"
#include "applescript/image.h"
#include "applescript/property_read.h"
#include "platform/scripting_simulation.h"
#include "platform/workspace.h"

namespace {

using namespace nadrel::applescript;
using platform::scripting::Object;
namespace simulation = platform::scripting::simulation;

constexpr const char* player = "org.example.player";

class PropertyReadTest : public testing::Test {
protected:
    void SetUp() override {
        app = simulation::install(player, "Player");
        app->launch(4242);
    }
    void TearDown() override {
        simulation::reset();
        platform::Workspace::shared().reset();
    }

    // Builds a new Application for the player on each call, so every read goes to the simulated
    // application.
    template <PropertyType P>
    PropertyPathAccessResult<property_value_t<P>> read(std::string_view path) {
        return read_property<P>(Application(player), parse_property_path(path));
    }

    std::shared_ptr<simulation::SimulatedApplication> app;
};

TEST(FourCharCodeTest, PacksFirstCharacterHighestAndRejectsOtherLengths) {
    EXPECT_EQ(detail::string_to_fourcharcode("pTrk"), 0x7054726Bu);
    // The first character lands in the highest byte: the B of BMP gives 0x42 at the top and the
    // trailing space gives 0x20 at the bottom.
    EXPECT_EQ(detail::string_to_fourcharcode("BMP "), 0x424D5020u);
    // Empty, three-character and five-character codes all fail with the same message.
    for (const char* text : {"", "pTr", "pTrk5"}) {
        EXPECT_THAT(
            [&] { detail::string_to_fourcharcode(text); },
            testing::ThrowsMessage<std::invalid_argument>(testing::StrEq("The code must be 4 digits")))
            << text;
    }
    // The explicit length of 4 keeps the zero byte; a byte above 0x7F is packed unsigned, giving
    // 0xFF at the top rather than a sign-extended value.
    EXPECT_EQ(detail::string_to_fourcharcode(std::string_view("\xff\x01\x00\x7f", 4)), 0xFF01007Fu);
}

TEST(PropertyPathTest, ParsesAndWritesCodesAndIndices) {
    // cArt[12] becomes two components, an element array code followed by an index, so three
    // segments give four components.
    const auto path = parse_property_path("pTrk/cArt[12]/PNG ");
    ASSERT_EQ(path.size(), 4u);
    EXPECT_EQ(path[0], PropertyPathComponent::property(0x7054726B));
    EXPECT_EQ(path[1], PropertyPathComponent::element_array(detail::string_to_fourcharcode("cArt")));
    EXPECT_EQ(path[2], PropertyPathComponent::index(12));
    EXPECT_EQ(path[3], PropertyPathComponent::property(detail::string_to_fourcharcode("PNG ")));
    // to_string writes the components back in the exact text they were parsed from.
    EXPECT_EQ(to_string(path), "pTrk/cArt[12]/PNG ");
    // Rejected: empty text, a short code, trailing or doubled slashes, an unclosed, empty or
    // non-numeric bracket, text after the bracket and parentheses instead of brackets.
    for (const char* text :
         {"", "pTr", "pTrk/", "pTrk//pnam", "cArt[", "cArt[]", "cArt[x]", "cArt[1]x", "cArt(1)"}) {
        EXPECT_THROW(parse_property_path(text), std::invalid_argument) << text;
    }
}

TEST_F(PropertyReadTest, ConvertsEachAnswerKindAndRejectsOthers) {
    app->set("pTrk/pnam", Object::text("Song"));
    app->set("pTrk/pDur", Object::real(214.5));
    app->set("pTrk/pCnt", Object::integer(7));
    app->set("pPlS", Object::enum_code(detail::string_to_fourcharcode("kPSP")));
    app->set("pTrk/cArt[0]/pRaw", Object::data({1, 2, 3}));
    app->set("pTrk/cArt[0]/pFmt", Object::type_code(detail::string_to_fourcharcode("JPEG")));
    app->set("pTrk/cArt[1]/pFmt", Object::type_code(detail::string_to_fourcharcode("PICT")));

    EXPECT_EQ(read<PropertyType::Text>("pTrk/pnam"), "Song");
    EXPECT_EQ(read<PropertyType::Text>("pTrk/pDur"), std::nullopt); // a number is no text
    // A real number answers both Double and Float reads.
    EXPECT_EQ(read<PropertyType::Double>("pTrk/pDur"), 214.5);
    EXPECT_EQ(read<PropertyType::Float>("pTrk/pDur"), 214.5F);
    EXPECT_EQ(read<PropertyType::Int>("pTrk/pCnt"), 7);
    EXPECT_EQ(read<PropertyType::Double>("pTrk/pnam"), std::nullopt);
    // An enumerator read as TextValue comes back as its four-character code in text.
    EXPECT_EQ(read<PropertyType::TextValue>("pPlS"), "kPSP");
    EXPECT_EQ(read<PropertyType::TextValue>("pTrk/pnam"), std::nullopt);
    EXPECT_EQ(read<PropertyType::Data>("pTrk/cArt[0]/pRaw"), (Bytes{1, 2, 3}));
    EXPECT_EQ(read<PropertyType::Data>("pTrk/pnam"), std::nullopt);
    // A JPEG type code maps to ImageType::Jpeg; PICT has no ImageType, so it gives nothing.
    EXPECT_EQ(read<PropertyType::ImageType>("pTrk/cArt[0]/pFmt"), ImageType::Jpeg);
    EXPECT_EQ(read<PropertyType::ImageType>("pTrk/cArt[1]/pFmt"), std::nullopt);
    EXPECT_EQ(read<PropertyType::ImageType>("pPlS"), std::nullopt); // an enumerator is no type code
}

TEST_F(PropertyReadTest, ImagesBecomeJpegWithTheirSizeInPoints) {
    QImage pixels(4, 3, QImage::Format_RGB32);
    pixels.fill(Qt::red);
    // The same 4 by 3 pixel image is stored once with a size in points of 2.9 by 1.5 and once with
    // a zero size.
    app->set("pTrk/cArt[0]/pPCT", Object::image(pixels, QSizeF(2.9, 1.5)));
    app->set("pTrk/cArt[1]/pPCT", Object::image(pixels, QSizeF(0, 0)));

    const auto sized = read<PropertyType::Image>("pTrk/cArt[0]/pPCT");
    ASSERT_TRUE(sized);
    EXPECT_EQ(sized->type, ImageType::Jpeg);
    // Fractions of points are dropped: 2.9 by 1.5 becomes 2 by 1.
    EXPECT_EQ(sized->size, (ImageSize{2, 1}));
    const auto decoded = QImage::fromData(sized->data.data(), static_cast<int>(sized->data.size()), "JPEG");
    // The data decodes as JPEG back to the original 4 by 3 pixels, whatever the size in points.
    EXPECT_EQ(decoded.size(), QSize(4, 3));

    const auto unsized = read<PropertyType::Image>("pTrk/cArt[1]/pPCT");
    ASSERT_TRUE(unsized);
    EXPECT_FALSE(unsized->data.empty());
    // A zero size in points yields no size at all, while the image data is still returned.
    EXPECT_EQ(unsized->size, std::nullopt);
}

TEST_F(PropertyReadTest, GapsYieldNothingButMisplacedIndicesThrow) {
    app->set("pTrk/cArt[0]/pRaw", Object::data({1}));
    // An index past the last element, a property the element lacks, an absent top-level property
    // and an empty path all give nothing rather than throwing.
    EXPECT_EQ(read<PropertyType::Data>("pTrk/cArt[1]/pRaw"), std::nullopt);
    EXPECT_EQ(read<PropertyType::Data>("pTrk/cArt[0]/pFmt"), std::nullopt);
    EXPECT_EQ(read<PropertyType::Data>("pXXX/cArt[0]/pRaw"), std::nullopt);
    EXPECT_EQ(read_property<PropertyType::Data>(Application(player), {}), std::nullopt);

    using C = PropertyPathComponent;
    const auto cart = detail::string_to_fourcharcode("cArt");
    const auto misplaced = testing::ThrowsMessage<std::runtime_error>(
        testing::StrEq("An element array index must come after an element array code"));
    // Each path puts an index somewhere other than directly after an element array code.
    const std::vector<PropertyPath> index_first{
        {C::index(0), C::element_array(cart)},
        {C::element_array(cart), C::index(0), C::index(0)},
        {C::property(cart), C::index(0)},
        // A gap does not hide a malformed path.
        {C::property(detail::string_to_fourcharcode("pXXX")), C::index(0)},
    };
    for (const auto& path : index_first) {
        EXPECT_THAT([&] { read_property<PropertyType::Data>(Application(player), path); }, misplaced)
            << to_string(path);
    }
    // A component whose type lies outside the enumeration fails with its own message.
    const PropertyPath unknown{C::property(cart), C{0, static_cast<C::Type>(7)}};
    EXPECT_THAT(
        [&] { read_property<PropertyType::Data>(Application(player), unknown); },
        testing::ThrowsMessage<std::runtime_error>(testing::StrEq("Unknown property path component type")));
}

TEST_F(PropertyReadTest, ReadsAreFreshAndNeedARunningInstalledApplication) {
    app->set("pTrk/pnam", Object::text("One"));
    const Application application(player);
    const auto path = parse_property_path("pTrk/pnam");
    EXPECT_EQ(read_property<PropertyType::Text>(application, path), "One");
    app->set("pTrk/pnam", Object::text("Two"));
    EXPECT_EQ(read_property<PropertyType::Text>(application, path), "Two");
    // Each read asked the application again: two reads, count 2.
    EXPECT_EQ(app->get_count("pTrk/pnam"), 2);

    app->terminate();
    // After terminate the application is still installed, so its scripting interface is available,
    // but it is not running and reads give nothing.
    EXPECT_TRUE(application.scripting_interface_available());
    EXPECT_FALSE(application.running());
    EXPECT_EQ(read_property<PropertyType::Text>(application, path), std::nullopt);

    const Application missing("org.example.missing");
    EXPECT_FALSE(missing.scripting_interface_available());
    EXPECT_FALSE(missing.running());
    EXPECT_EQ(missing.name(), std::nullopt);
    EXPECT_EQ(read_property<PropertyType::Text>(missing, path), std::nullopt);
    EXPECT_EQ(missing.bundle_id(), "org.example.missing");
    // Even an uninstalled application keeps its bundle id, both directly and in its handle.
    EXPECT_EQ(missing.handle()->bundle_identifier, "org.example.missing");
}

TEST_F(PropertyReadTest, NameIsLookedUpUntilFoundThenKept) {
    simulation::install("org.example.nameless");
    const Application application("org.example.nameless");
    EXPECT_EQ(application.name(), std::nullopt);
    // Installing the same id again, now with a name, lets the next name() find it: a missing name
    // is looked up anew on each call.
    simulation::install("org.example.nameless", "Nameless");
    EXPECT_EQ(application.name(), "Nameless");
    simulation::uninstall("org.example.nameless");
    // Once found, the name is kept even after the application is uninstalled.
    EXPECT_EQ(application.name(), "Nameless");

    const Application copy_source(player);
    const Application copy = copy_source; // NOLINT: copies share the handle
    EXPECT_EQ(copy.handle(), copy_source.handle());
    // The copy reports the name through the handle it shares with its source.
    EXPECT_EQ(copy.name(), "Player");
}

} // namespace
