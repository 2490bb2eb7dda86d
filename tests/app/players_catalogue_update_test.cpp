/*
 * Tests the player catalogue update against a TLS server on loopback, with the live server base
 * URL pointed at it. A good catalogue replaces the registered players, is saved to
 * assets/players.json, and drives an icon update that downloads checked icons and deletes stale
 * ones. CatalogueUpdateTest changes the base URL after the tray application is made and restores
 * the saved URL in TearDown. update() runs the update body on the test thread and then waits for a
 * marker posted behind its UI work. Other tests check that a bad answer changes nothing, that
 * quitting does not wait for a hanging download, and that an unusable local catalogue falls back
 * to the embedded one.
 */
#include <filesystem>
#include <string>

#include <nlohmann/json.hpp>

#include <QCryptographicHash>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "app_fixture.h"
#include "media/service_endpoints.h"
#include "support/http_answers.h"
#include "support/http_server.h"

namespace {

using nlohmann::json;
using test::app::ApplicationTest;
using test::app::data_dir;
using test::app::read_data_file;
using test::app::write_data_file;
using testing::HasSubstr;
using testing::Not;

constexpr const char* catalogue_route = "/v3/players.mac.min.json";

// Hex MD5 of the given bytes, the form the catalogue's md5 member uses. Tests hash the exact icon
// bytes they serve, or other bytes when they want a mismatch.
std::string md5(const std::string& bytes) {
    return QCryptographicHash::hash(QByteArray::fromStdString(bytes), QCryptographicHash::Md5)
        .toHex()
        .toStdString();
}

// A minimal player entry with a single bundle id under the mac_mediaremote source.
json player(const std::string& id, const std::string& bundle) {
    return {{"id", id},
            {"name", "Player " + id},
            {"attributes", {{"pure", true}, {"service", false}}},
            {"extra", {{"discord_application_id", ""}}},
            {"sources", {{"mac_mediaremote", {bundle}}}}};
}

// Without a checksum the md5 member is left out entirely, and the update logs a warning for that
// player.
json tray_icon(const std::string& url, const std::optional<std::string>& checksum) {
    json icon = {{"label", "tray-menu"}, {"type", "ico"}, {"url", url}};
    if (checksum) {
        icon["md5"] = *checksum;
    }
    return icon;
}

// The live server on loopback, over TLS, with the program pointed at it.
class CatalogueUpdateTest : public ApplicationTest {
protected:
    void SetUp() override {
        ApplicationTest::SetUp();
        // The current base URL is kept so TearDown can restore it for later tests.
        production = media::live_server_base_url();
        make_tray_app();
        // After the application read its environment, which points the program nowhere.
        media::set_live_server_base_url(live.base_url());
    }

    void TearDown() override {
        ApplicationTest::TearDown();
        media::set_live_server_base_url(production);
    }

    void serve_catalogue(const std::string& body,
                         const std::string& type = "application/json; charset=utf-8") {
        // The content type defaults to JSON; the "not JSON" case passes text/html to see it
        // refused.
        live.get(catalogue_route, test::answer(200, body, type));
    }

    // Runs the update thread's body here; its posted UI work runs while waiting.
    void update() {
        // Called directly, so the download and parsing run on this thread instead of the
        // application's update thread.
        app->update_players();
        bool done = false;
        app->post([&] { done = true; });
        ASSERT_TRUE(test::wait_until([&] { return done; }));
    }

    // Ids in the registry's order; the good-catalogue test compares them with the catalogue's own
    // order.
    std::vector<std::string> registered() const {
        std::vector<std::string> ids;
        for (const auto& p : app->players()->players()) {
            ids.push_back(p->id);
        }
        return ids;
    }

    // TLS is needed because the update refuses non-https addresses, as the gamma icon's plain http
    // URL shows.
    test::HttpServer live{test::HttpServer::Transport::Tls};
    std::string production;
};

TEST_F(CatalogueUpdateTest, AGoodCatalogueReplacesTheRegistryAndItsIconsFollow) {
    const std::string icon_a = "icon of a";
    const std::string icon_b = "icon of b";
    // Four players cover the icon cases. Alpha downloads and matches, beta's server answers 500,
    // gamma is plain http with no checksum, and delta's bytes do not match the checksum of icon_a.
    const json catalogue = {
        {"version", 3},
        {"players",
         {player("alpha", "com.example.alpha"), player("beta", "com.example.beta"),
          player("gamma", "com.example.gamma"), player("delta", "com.example.delta")}},
        {"icons",
         {{"alpha", {tray_icon(live.base_url() + "/icons/alpha.ico", md5(icon_a))}},
          {"beta", {tray_icon(live.base_url() + "/icons/beta.ico", md5(icon_b))}},
          // Over plain http, and a download that fails: neither is written nor listed.
          {"gamma",
           {tray_icon("http://127.0.0.1:" + std::to_string(live.port()) + "/icons/gamma.ico",
                      std::nullopt)}},
          // Bytes that are not the ones its checksum names.
          {"delta", {tray_icon(live.base_url() + "/icons/delta.ico", md5(icon_a))}}}}};
    serve_catalogue(catalogue.dump());
    live.get("/icons/alpha.ico", test::answer(200, icon_a, "image/vnd.microsoft.icon"));
    live.get("/icons/delta.ico", test::answer(200, "icon of d", "image/vnd.microsoft.icon"));
    live.get("/icons/beta.ico", test::answer(500, "", "text/plain"));
    // Already up to date, stale, and files that are none of the icon update's business.
    write_data_file("assets/alpha.ico", "old alpha");
    write_data_file("assets/stale.ico", "stale");
    write_data_file("assets/KEEP.ICO", "capitals");
    write_data_file("assets/notes.txt", "text");

    update();
    EXPECT_EQ(registered(), (std::vector<std::string>{"alpha", "beta", "gamma", "delta"}));
    // The saved catalogue must parse back equal to the served document.
    EXPECT_EQ(json::parse(read_data_file("assets/players.json")), catalogue);
    EXPECT_EQ(read_data_file("assets/alpha.ico"), icon_a);
    // None of the three failing icons leaves a file behind, whichever way it failed.
    EXPECT_FALSE(std::filesystem::exists(data_dir() / "assets/beta.ico"));
    EXPECT_FALSE(std::filesystem::exists(data_dir() / "assets/gamma.ico"));
    EXPECT_FALSE(std::filesystem::exists(data_dir() / "assets/delta.ico"));
    EXPECT_FALSE(std::filesystem::exists(data_dir() / "assets/stale.ico"));
    EXPECT_EQ(read_data_file("assets/KEEP.ICO"), "capitals");
    EXPECT_EQ(read_data_file("assets/notes.txt"), "text");
    const auto text = log();
    EXPECT_THAT(text, HasSubstr("INFO Successfully updated media players"));
    // The trailing newline pins the list to alpha.ico alone, just as stale.ico must be the only
    // deleted name.
    EXPECT_THAT(text, HasSubstr("INFO Updated player icons: alpha.ico\n"));
    EXPECT_THAT(
        text, HasSubstr("ERROR Failed to retrieve remote icon asset " + live.base_url() + "/icons/beta.ico"));
    EXPECT_THAT(text, HasSubstr("Refusing a non-https address"));
    EXPECT_THAT(text, HasSubstr("ERROR Failed to retrieve remote icon asset " + live.base_url() +
                                "/icons/delta.ico: Checksum mismatch"));
    EXPECT_THAT(text, HasSubstr("WARNING Player gamma does not have a checksum for the tray menu icon"));
    EXPECT_THAT(text, HasSubstr("INFO Deleted old icons: stale.ico\n"));

    // The next run finds alpha's icon up to date and downloads it no more.
    live.clear_requests();
    // The request log was cleared first so this second update can be checked on its own: alpha.ico
    // now matches its md5, so no request for it may appear.
    update();
    for (const auto& request : live.requests()) {
        EXPECT_NE(request.path, "/icons/alpha.ico");
    }
}

TEST_F(CatalogueUpdateTest, ABadAnswerChangesNothing) {
    struct Case {
        const char* name;
        std::function<void()> serve;
        std::string message;
    };
    // A player id made of parent-directory steps and separators must be refused before anything is
    // written.
    const json hostile = {
        {"version", 3}, {"players", {player("../../evil", "com.example.evil")}}, {"icons", json::object()}};
    // One valid player and one whose only source names an unknown interface. The whole catalogue
    // is refused, so even the valid player is not registered.
    const json no_interface = {
        {"version", 3},
        {"players",
         {player("fine", "com.example.fine"), json{{"id", "odd"},
                                                   {"name", "Odd"},
                                                   {"attributes", {{"pure", true}, {"service", false}}},
                                                   {"extra", {{"discord_application_id", ""}}},
                                                   {"sources", {{"amiga_os", {"workbench"}}}}}}},
        {"icons", json::object()}};
    const Case cases[] = {
        {"malformed", [&] { serve_catalogue("{ \"version\": 3, "); }, "Failed to update players asset: "},
        {"another version", [&] { serve_catalogue(R"({"version": 4, "players": [], "icons": {}})"); },
         "Failed to update players asset: Unexpected version: Got 4, expected 3"},
        {"a hostile id", [&] { serve_catalogue(hostile.dump()); },
         "Failed to update players asset: Invalid player id"},
        {"an identifier of no interface", [&] { serve_catalogue(no_interface.dump()); },
         "has an invalid media interface"},
        {"not JSON", [&] { serve_catalogue(R"({"version": 3, "players": [], "icons": {}})", "text/html"); },
         "Failed to update players asset: Unexpected content type text/html"},
        {"no catalogue", [&] { live.get(catalogue_route, test::answer(404, "")); },
         "Failed to update players asset: Unexpected status code 404"},
        {"too large", [&] { serve_catalogue(std::string(5 * 1024 * 1024, ' ')); },
         "Failed to update players asset: Response too large"},
        {"unreachable", [&] { media::set_live_server_base_url("https://127.0.0.1:9"); },
         "Failed to update players asset: "},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Each case starts from the same saved copy and the loopback URL, because the previous
        // case may have changed the URL.
        write_data_file("assets/players.json", "last good copy");
        media::set_live_server_base_url(live.base_url());
        c.serve();
        const auto before = registered();
        // Only log text written during this case is checked, so messages from earlier cases can
        // neither satisfy nor spoil the expectations.
        const auto seen = log().size();
        update();
        EXPECT_EQ(read_data_file("assets/players.json"), "last good copy");
        EXPECT_EQ(registered(), before);
        const auto text = log().substr(seen);
        EXPECT_THAT(text, HasSubstr(c.message));
        EXPECT_THAT(text, Not(HasSubstr("Successfully updated media players")));
    }
}

TEST_F(CatalogueUpdateTest, QuitDoesNotWaitForALiveServerThatDoesNotAnswer) {
    test::Gate gate;
    // The gate holds the catalogue answer until it is opened, so the download hangs while the
    // application quits.
    live.get(catalogue_route, gate.hold(test::answer(200, "{}")));
    // The tray application from SetUp is dropped and a plain one is made with media detection off,
    // so the update runs from startup against the held route.
    app.reset();
    test::app::write_data_file("settings.json",
                               test::app::settings_json(R"("advanced": {"media_detection": "none"})"));
    make_app();
    media::set_live_server_base_url(live.base_url());
    {
        // The watchdog's limit covers the whole quit: if destroying the application waited for the
        // held download, the watchdog would fire.
        test::Watchdog watchdog("the quit while the catalogue download hangs", std::chrono::seconds(4));
        run_app([&] { return gate.wait_arrivals(1, std::chrono::milliseconds(0)); });
        app.reset();
    }
    // The gate opens only after the application is gone, so the late answer reaches nobody, and
    // the log must show no failure from the cut-off download.
    gate.open();
    EXPECT_THAT(read_data_file("presence.log"), Not(HasSubstr("Failed to update players asset")));
}

TEST_F(CatalogueUpdateTest, QuitDoesNotWaitForAnIconThatDoesNotComeNorAskForTheNextOne) {
    const std::string icon = "icon";
    const json catalogue = {
        {"version", 3},
        {"players", {player("alpha", "com.example.alpha"), player("beta", "com.example.beta")}},
        {"icons",
         {{"alpha", {tray_icon(live.base_url() + "/icons/alpha.ico", md5(icon))}},
          {"beta", {tray_icon(live.base_url() + "/icons/beta.ico", md5(icon))}}}}};
    serve_catalogue(catalogue.dump());
    // Whichever icon comes first hangs.
    test::Gate gate;
    // Both icon routes share one gate, so whichever icon is fetched first is held. The loop stops
    // at the first arrival.
    for (const auto* path : {"/icons/alpha.ico", "/icons/beta.ico"}) {
        live.get(path, gate.hold(test::answer(200, icon, "image/vnd.microsoft.icon")));
    }
    app.reset();
    test::app::write_data_file("settings.json",
                               test::app::settings_json(R"("advanced": {"media_detection": "none"})"));
    make_app();
    media::set_live_server_base_url(live.base_url());
    {
        test::Watchdog watchdog("the quit while an icon download hangs", std::chrono::seconds(4));
        run_app([&] { return gate.wait_arrivals(1, std::chrono::milliseconds(0)); });
        app.reset();
    }
    gate.open();
    // Counts every icon request the server saw after the gate opened; exactly one means the held
    // download was the last one asked for.
    int icon_requests = 0;
    for (const auto& request : live.requests()) {
        icon_requests += request.path.starts_with("/icons/") ? 1 : 0;
    }
    EXPECT_EQ(icon_requests, 1) << "the icon loop went on after the quit";
}

} // namespace

namespace {

TEST_F(ApplicationTest, ALocalCatalogueThatCannotBeUsedFallsBackToTheEmbeddedOne) {
    struct Case {
        const char* name;
        std::function<void()> prepare;
        std::string line;
    };
    const Case cases[] = {
        {"missing", [] {}, "INFO Local players asset not found, loading players from application resources"},
        {"not a catalogue", [] { write_data_file("assets/players.json", "[1, 2]"); },
         "ERROR Failed to parse players JSON: "},
        {"unreadable", [] { std::filesystem::create_directories(data_dir() / "assets/players.json"); },
         "ERROR Failed to read local player asset: "},
    };
    // Each case starts a fresh fixture and leaves assets/players.json unusable in a different way.
    // Every case must log its own reason and then load the embedded catalogue.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        SetUp();
        c.prepare();
        make_app();
        app->load_players(false);
        EXPECT_THAT(log(), HasSubstr(c.line));
        EXPECT_THAT(log(), HasSubstr("INFO Loading players from application resources"));
        // The same player count is expected from the embedded catalogue in all three cases.
        EXPECT_EQ(app->players()->players().size(), 79u);
        app.reset();
    }
}

} // namespace
