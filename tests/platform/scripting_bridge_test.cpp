/*
 * Tests the scripting bridge against simulated applications. It checks four-character codes and
 * the lookup of applications by bundle identifier, which follows install state and the workspace's
 * running list. It checks reference paths walked to objects, the kind-specific queries of Object,
 * JPEG encoding through Qt, and automation permission checks with immediate, delayed and
 * never-arriving answers. Support helpers install a simulated player, launch it under a process id
 * and give it track data. The fixture's helpers then turn a slash-separated path into a Reference
 * and read it. TearDown resets the simulation and the shared Workspace so installs and launches do
 * not carry into the next test.
 */
#include <atomic>
#include <future>
#include <thread>

#include <QBuffer>
#include <QImageReader>

#include <gmock/gmock.h>

#include "platform/apple_events.h"
#include "platform/bundle.h"
#include "platform/scripting_bridge.h"
#include "platform/scripting_simulation.h"
#include "platform/workspace.h"
#include "support/simulated_players.h"
#include "support/wait.h"

namespace {

using namespace std::chrono_literals;
using platform::Workspace;
using platform::scripting::Application;
using platform::scripting::four_char_code;
using platform::scripting::Object;
using platform::scripting::Reference;
namespace simulation = platform::scripting::simulation;
namespace apple_events = platform::apple_events;

// Walks "pTrk/cArt[0]/pRaw" the way a caller of the bridge does: a code is a property, a code with an
// index is an element array and its element.
Reference walk(const Application& application, std::string_view path) {
    // Starts at the application root and consumes one segment per pass until the path is empty.
    Reference reference = application.root();
    while (!path.empty()) {
        // find gives npos on the last segment, and min clamps that to the path size so the segment
        // is the rest of the path.
        const auto end = std::min(path.find('/'), path.size());
        const auto segment = path.substr(0, end);
        // Exactly four characters make a property. Any other segment is read as code[index].
        if (segment.size() == 4) {
            reference = reference.property(four_char_code(segment));
        } else {
            // The index is taken between the fifth character and the last: "cArt[12]" has size 8,
            // so substr(5, 2) gives "12". stoull throws on a non-numeric index.
            reference = reference.element_array(four_char_code(segment.substr(0, 4)))
                            .at(std::stoull(std::string(segment.substr(5, segment.size() - 6))));
        }
        // end + 1 drops the slash, and min keeps remove_prefix within the view on the last
        // segment, where end equals its size.
        path.remove_prefix(std::min(end + 1, path.size()));
    }
    return reference;
}

class ScriptingBridgeTest : public testing::Test {
protected:
    void TearDown() override {
        // Clears installed and running simulated players after each test.
        simulation::reset();
        Workspace::shared().reset();
    }

    std::optional<Object> get(const char* identifier, std::string_view path) {
        auto application = Application::with_bundle_identifier(identifier);
        // Gives nullopt when no application is installed under the identifier. Otherwise it gives
        // whatever the walked reference answers.
        return application ? walk(*application, path).get() : std::nullopt;
    }
    std::optional<std::string> text(const char* identifier, std::string_view path) {
        auto object = get(identifier, path);
        // Only text objects answer string(), so an enum or a number at the path gives nullopt here
        // rather than its rendering.
        return object && object->string() ? std::optional<std::string>(*object->string()) : std::nullopt;
    }
};

TEST_F(ScriptingBridgeTest, FourCharacterCodesPackTheFirstCharacterHighest) {
    // The first character goes into the top byte: 'p' leads the constant. In "BMP ", the trailing
    // space counts as the fourth character.
    EXPECT_EQ(four_char_code("pTrk"), 0x7054726BU);
    EXPECT_EQ(four_char_code("BMP "), 0x424D5020U);
    EXPECT_EQ(platform::scripting::four_char_code_text(0x424D5020U), "BMP ");
    // Any length other than four throws, the empty string included.
    for (const char* wrong : {"", "pTr", "pTrk1"}) {
        EXPECT_THROW(four_char_code(wrong), std::invalid_argument) << wrong;
    }
}

TEST_F(ScriptingBridgeTest, ApplicationsExistWhenInstalledAndRunWhileTheWorkspaceListsThem) {
    // Before the install, the lookup finds nothing.
    EXPECT_EQ(Application::with_bundle_identifier(test::players::spotify), nullptr);
    auto spotify = test::players::install_spotify();
    auto application = Application::with_bundle_identifier(test::players::spotify);
    ASSERT_NE(application, nullptr);
    EXPECT_EQ(application->bundle_identifier(), "com.spotify.client");
    EXPECT_EQ(platform::bundle::executable_name("com.spotify.client"), "Spotify");
    test::players::set_spotify_track(*spotify, {.title = "Song"});

    // Installed but not launched: the application object exists, yet it is not running and reads
    // give nothing even though a track is set.
    EXPECT_FALSE(application->is_running());
    EXPECT_EQ(walk(*application, "pTrk/pnam").get(), std::nullopt)
        << "an application that does not run answers nothing";
    // Launching under a process id puts the player in the workspace's running list, under its
    // localized name.
    spotify->launch(501);
    EXPECT_TRUE(application->is_running());
    EXPECT_EQ(Workspace::shared().running_application(501)->localized_name, "Spotify");
    EXPECT_EQ(*walk(*application, "pTrk/pnam").get()->string(), "Song");
    spotify->terminate();
    EXPECT_FALSE(application->is_running());

    // After an uninstall, a new launch no longer makes the existing application object run. Reads
    // and the executable-name lookup also fail.
    simulation::uninstall(test::players::spotify);
    spotify->launch(502);
    EXPECT_FALSE(application->is_running());
    EXPECT_EQ(walk(*application, "pTrk/pnam").get(), std::nullopt);
    EXPECT_EQ(platform::bundle::executable_name("com.spotify.client"), std::nullopt);
}

// Reads each track field through its property path and checks the units and kinds the player
// answers in.
TEST_F(ScriptingBridgeTest, SpotifyAnswersAtItsPathsInItsUnits) {
    auto spotify = test::players::install_spotify();
    spotify->launch(601);
    test::players::set_spotify_track(*spotify, {.title = "Song",
                                                .artist = "Artist",
                                                .album = "Album",
                                                .album_artist = "Album Artist",
                                                .duration_seconds = 180,
                                                .position_seconds = 179.5,
                                                .state = "kPSp",
                                                .spotify_url = "spotify:track:abc123",
                                                .artwork_url = "https://i.example/cover.jpg"});
    const char* id = test::players::spotify;
    EXPECT_EQ(text(id, "pTrk/pnam"), "Song");
    EXPECT_EQ(text(id, "pTrk/pArt"), "Artist");
    EXPECT_EQ(text(id, "pTrk/pAlb"), "Album");
    EXPECT_EQ(text(id, "pTrk/pAla"), "Album Artist");
    EXPECT_EQ(text(id, "pTrk/spur"), "spotify:track:abc123");
    EXPECT_EQ(text(id, "pTrk/aUrl"), "https://i.example/cover.jpg");
    // 180 seconds is set and 180000.0 is read, so this player answers duration in thousandths of a
    // second, while position comes back as seconds.
    EXPECT_EQ(get(id, "pTrk/pDur")->double_value(), 180000.0);
    EXPECT_EQ(get(id, "pPos")->double_value(), 179.5);
    const auto state = get(id, "pPlS");
    // The state is an enum code: string_value renders its characters, while string() is null
    // because it is not text.
    EXPECT_EQ(state->string_value(), "kPSp");
    EXPECT_EQ(state->string(), nullptr);
    // This player is given no artwork element, so the first artwork reads as nothing.
    EXPECT_EQ(get(id, "pTrk/cArt[0]/pRaw"), std::nullopt);
}

TEST_F(ScriptingBridgeTest, AppleMusicAnswersItsArtworkElements) {
    // This player answers duration in seconds (214.0 in, 214.0 out) and has an artwork element
    // with raw data, a format and a picture.
    auto music = test::players::install_apple_music();
    music->launch(701);
    QImage picture(8, 6, QImage::Format_RGB32);
    picture.fill(Qt::red);
    test::players::set_apple_music_track(*music, {.title = "Track",
                                                  .duration_seconds = 214.0,
                                                  .state = "kPSP",
                                                  .artwork_data = platform::Bytes{1, 2, 3},
                                                  .artwork_format = "PNG ",
                                                  .artwork_picture = picture});
    const char* id = test::players::apple_music;
    EXPECT_EQ(get(id, "pTrk/pDur")->double_value(), 214.0);
    EXPECT_EQ(*get(id, "pTrk/cArt[0]/pRaw")->data(), (platform::Bytes{1, 2, 3}));
    // The format is a type code, so it is compared through type_code_value rather than as text.
    EXPECT_EQ(get(id, "pTrk/cArt[0]/pFmt")->type_code_value(), four_char_code("PNG "));
    const auto image = get(id, "pTrk/cArt[0]/pPCT");
    ASSERT_NE(image->image(), nullptr);
    // The image keeps the 8 by 6 size of the picture it was given.
    EXPECT_EQ(image->image()->size, QSizeF(8, 6));
    // Only one artwork exists, so index 1 gives nothing.
    EXPECT_EQ(get(id, "pTrk/cArt[1]/pRaw"), std::nullopt);
}

TEST_F(ScriptingBridgeTest, EveryGetReadsAfreshAndAHookCanChangeValuesBetweenReads) {
    auto spotify = test::players::install_spotify();
    spotify->launch(801);
    test::players::set_spotify_track(*spotify, {.title = "First"});
    auto application = Application::with_bundle_identifier(test::players::spotify);
    // A Reference holds a path rather than a value, so each get() asks the player again.
    const auto title = walk(*application, "pTrk/pnam");

    EXPECT_EQ(*title.get()->string(), "First");
    spotify->set("pTrk/pnam", Object::text("Second"));
    EXPECT_EQ(*title.get()->string(), "Second");

    // The track changes right before the third read of the title, as between two reads of one poll.
    spotify->on_get([&](const std::string& path, int read_number) {
        if (path == "pTrk/pnam" && read_number == 3) {
            spotify->set("pTrk/pnam", Object::text("Third"));
        }
    });
    EXPECT_EQ(*title.get()->string(), "Third");
    // get_count counts each get per path: three title reads, and position was never read.
    EXPECT_EQ(spotify->get_count("pTrk/pnam"), 3);
    EXPECT_EQ(spotify->get_count("pPos"), 0);
    EXPECT_EQ(title.path(), "pTrk/pnam");
    // path() renders the walked steps even for an index past the last element.
    EXPECT_EQ(walk(*application, "pTrk/cArt[2]/pRaw").path(), "pTrk/cArt[2]/pRaw");
}

TEST_F(ScriptingBridgeTest, StepsThatCannotApplyGiveMissingReferencesAndGapsGiveNothing) {
    auto music = test::players::install_apple_music();
    music->launch(901);
    test::players::set_apple_music_track(*music, {.title = "Track", .artwork_data = platform::Bytes{9}});
    auto application = Application::with_bundle_identifier(test::players::apple_music);
    const auto root = application->root();
    // A reference to the artwork element array of the current track, used to test which further
    // steps apply.
    const auto artworks = root.property(four_char_code("pTrk")).element_array(four_char_code("cArt"));

    EXPECT_TRUE(root.is_application());
    EXPECT_EQ(root.get(), std::nullopt);
    // Steps that cannot apply yield a missing reference, and every later step on it stays missing.
    // Such steps are an index on the root, an index after an index, and a property of an element
    // array.
    EXPECT_TRUE(root.at(0).is_missing()) << "an index first";
    EXPECT_TRUE(artworks.at(0).at(0).is_missing()) << "an index after an index";
    EXPECT_TRUE(artworks.property(four_char_code("pRaw")).is_missing()) << "a property of an element array";
    EXPECT_TRUE(artworks.at(0).at(0).property(four_char_code("pRaw")).is_missing());
    // Gaps are different: the element array itself, an unknown property, the root or an object
    // without a value are references whose get() answers nothing.
    EXPECT_EQ(artworks.get(), std::nullopt) << "an element array itself";
    EXPECT_EQ(*artworks.at(0).property(four_char_code("pRaw")).get()->data(), platform::Bytes{9});
    EXPECT_EQ(root.property(four_char_code("xxxx")).property(four_char_code("pnam")).get(), std::nullopt);
    EXPECT_EQ(root.property(four_char_code("pTrk")).get(), std::nullopt) << "an object without a value";

    // The simulated player's own path parser rejects a non-numeric index and an empty segment.
    EXPECT_THROW(music->set("pTrk/cArt[x]/pRaw", Object::integer(1)), std::invalid_argument);
    EXPECT_THROW(music->set("pTrk//pnam", Object::integer(1)), std::invalid_argument);
    // remove reports whether something was removed: true for the existing artwork, false the
    // second time.
    EXPECT_TRUE(music->remove("pTrk/cArt[0]"));
    EXPECT_EQ(artworks.at(0).property(four_char_code("pRaw")).get(), std::nullopt);
    EXPECT_FALSE(music->remove("pTrk/cArt[0]"));
}

// Each Object kind answers only the queries for its kind and gives nullopt or null for the others,
// as traced below.
TEST_F(ScriptingBridgeTest, ObjectsAnswerOnlyTheQueriesOfTheirKind) {
    const auto text = Object::text("kPSP");
    EXPECT_EQ(*text.string(), "kPSP");
    // string_value does not come from text: it renders numbers and enum codes only.
    EXPECT_EQ(text.string_value(), std::nullopt);
    EXPECT_EQ(text.double_value(), std::nullopt);

    const auto real = Object::real(-2.75);
    // int_value truncates toward zero (-2.75 gives -2) and clamps to the int32 maximum (1e12 gives
    // 2147483647).
    EXPECT_EQ(real.int_value(), -2);
    EXPECT_EQ(real.float_value(), -2.75F);
    EXPECT_EQ(real.string_value(), "-2.75");
    EXPECT_EQ(real.string(), nullptr);
    EXPECT_EQ(Object::real(1e12).int_value(), std::numeric_limits<std::int32_t>::max());
    EXPECT_EQ(Object::integer(214).string_value(), "214");

    // An enum code renders as its four characters but is neither a type code nor an integer.
    const auto state = Object::enum_code(four_char_code("kPSP"));
    EXPECT_EQ(state.string_value(), "kPSP");
    EXPECT_EQ(state.type_code_value(), std::nullopt);
    EXPECT_EQ(state.int_value(), std::nullopt);
    // A type code, unlike an enum code, has no string_value.
    EXPECT_EQ(Object::type_code(four_char_code("JPEG")).string_value(), std::nullopt);
    EXPECT_EQ(Object::data({}).data()->size(), 0U);
    EXPECT_EQ(text.image(), nullptr);
    // The image keeps the size it was given, 0 by 0 here, not the 4 by 4 of its pixels.
    EXPECT_EQ(Object::image(QImage(4, 4, QImage::Format_RGB32), QSizeF(0, 0)).image()->size, QSizeF(0, 0));
}

TEST_F(ScriptingBridgeTest, ImagesEncodeAsJpegThroughQt) {
    QImage image(16, 9, QImage::Format_ARGB32);
    image.fill(QColor(10, 200, 30, 255));
    const auto jpeg = platform::scripting::encode_jpeg(image);
    ASSERT_GE(jpeg.size(), 4U);
    // The output starts with the JPEG start-of-image marker.
    EXPECT_EQ(jpeg[0], 0xFF);
    EXPECT_EQ(jpeg[1], 0xD8);
    // The bytes are wrapped in a QBuffer so QImageReader decodes them from memory, with the JPEG
    // format forced.
    QByteArray bytes(reinterpret_cast<const char*>(jpeg.data()), static_cast<qsizetype>(jpeg.size()));
    QBuffer buffer(&bytes);
    QImageReader reader(&buffer, "JPEG");
    const QImage decoded = reader.read();
    EXPECT_EQ(decoded.size(), QSize(16, 9));
    // A null QImage encodes to no bytes.
    EXPECT_TRUE(platform::scripting::encode_jpeg(QImage()).empty());
}

TEST_F(ScriptingBridgeTest, PermissionAnswersFollowTheSettingAndWhetherTheApplicationRuns) {
    auto spotify = test::players::install_spotify();
    // Each check asks about this player with any_event for both event arguments and false as the
    // last argument.
    const auto check = [] {
        return apple_events::determine_permission_to_automate(test::players::spotify, apple_events::any_event,
                                                              apple_events::any_event, false);
    };
    EXPECT_EQ(check(), apple_events::process_not_found) << "not running";
    spotify->launch(1001);
    EXPECT_EQ(check(), apple_events::event_would_require_user_consent) << "the default: not decided";
    // Any status set on the player comes back unchanged, including a plain number the header gives
    // no name.
    for (const auto status : {apple_events::no_error, apple_events::event_not_permitted, -1712}) {
        spotify->set_automation_permission(status);
        EXPECT_EQ(check(), status);
    }
    // An empty identifier is a parameter error, and an unknown identifier counts as a process that
    // is not found.
    EXPECT_EQ(apple_events::determine_permission_to_automate("", apple_events::any_event,
                                                             apple_events::any_event, false),
              apple_events::parameter_error);
    EXPECT_EQ(apple_events::determine_permission_to_automate("com.example.None", apple_events::any_event,
                                                             apple_events::any_event, false),
              apple_events::process_not_found);
    // Five checks reached this player: the one made while it was not running, the default one and
    // the three in the loop. The empty and unknown identifiers never reached it.
    EXPECT_EQ(spotify->permission_check_count(), 5);
}

TEST_F(ScriptingBridgeTest, DelayedPermissionAnswersComeLateOrWhenTheSettingChanges) {
    auto spotify = test::players::install_spotify();
    spotify->launch(1101);
    const auto check = [] {
        return apple_events::determine_permission_to_automate(test::players::spotify, apple_events::any_event,
                                                              apple_events::any_event, false);
    };

    // With a delay, the answer is the set status, but the check blocks for at least the delay.
    spotify->set_automation_permission(apple_events::no_error, 80ms);
    const auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(check(), apple_events::no_error);
    EXPECT_GE(std::chrono::steady_clock::now() - start, 80ms);

    // An answer that never comes on its own: two checks wait at once until the setting changes.
    spotify->set_automation_permission(apple_events::no_error, simulation::SimulatedApplication::never);
    auto first = std::async(std::launch::async, check);
    auto second = std::async(std::launch::async, check);
    // Waits until both checks are blocked inside the player. A setting changed earlier would
    // answer them at once and show no wake-up.
    ASSERT_TRUE(test::wait_until([&] { return spotify->max_concurrent_permission_checks() == 2; }));
    // A zero wait polls whether the future is ready without blocking.
    EXPECT_EQ(first.wait_for(0ms), std::future_status::timeout);
    // Changing the setting wakes both waiting checks with the new status.
    spotify->set_automation_permission(apple_events::event_not_permitted);
    EXPECT_EQ(first.get(), apple_events::event_not_permitted);
    EXPECT_EQ(second.get(), apple_events::event_not_permitted);

    // Uninstalling ends a wait too.
    spotify->set_automation_permission(apple_events::no_error, simulation::SimulatedApplication::never);
    auto pending = std::async(std::launch::async, check);
    // The fourth check made in this test is the pending one, so the count shows it is waiting
    // before the uninstall.
    ASSERT_TRUE(test::wait_until([&] { return spotify->permission_check_count() == 4; }));
    simulation::uninstall(test::players::spotify);
    EXPECT_EQ(pending.get(), apple_events::process_not_found);
}

} // namespace
