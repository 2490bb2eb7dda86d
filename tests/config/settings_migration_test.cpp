/*
 * Runs the start-up sequence on a legacy settings fixture copied into a temporary directory. The
 * manager loads the copy through a versioned JSON serializer, the legacy application id is moved,
 * and the document is normalised against a two-player catalogue and saved. The test then compares
 * the written file with a migrated fixture byte for byte. It also checks that the whole sequence
 * logged exactly the four invariant violations listed.
 */
#include <filesystem>
#include <memory>

#include <gtest/gtest.h>

#include "config/configuration_manager.h"
#include "config/normalize_settings.h"
#include "config/settings_config_version.h"
#include "support/log_capture.h"
#include "support/temp_dir.h"
#include "test_players.h"

namespace {

using Settings = SettingsConfigVersion<1>;
namespace fs = std::filesystem;

fs::path data_dir() {
    return test::source_dir() / "tests/data/config";
}

// What start-up does to a document written by an older version: load, move the legacy application
// id, normalise against the catalogue and save.
TEST(SettingsMigration, LegacyDocumentIsRewrittenInTheCurrentForm) {
    test::TempDir dir;
    // The fixture is copied first so that save() rewrites the copy in the temporary directory and
    // leaves the fixture untouched.
    const auto path = dir.write("settings.json", test::read_file(data_dir() / "legacy_settings.json"));
    const auto registry = test::make_registry({
        test::make_player("spotify", {"com.spotify.client"}, true, true),
        test::make_player("vlc", {"org.videolan.vlc"}, false),
    });
    SettingsManager<Settings> manager;
    manager.set_value(Settings{});
    // Indent width 2 must match the layout of the migrated fixture, since the file is compared
    // with it exactly.
    manager.set_serializer(std::make_shared<JsonVersionedConfigSerializer<Settings>>(2));
    manager.set_path(path);

    // Capture starts before load() so that lines from loading, migrating, normalising and saving
    // are all counted.
    test::LogCapture log;
    ASSERT_TRUE(manager.load());
    Config::migrate_legacy_application_id(manager.value());
    normalize_settings(manager.value(), registry);
    manager.save();

    // The fixture ends with the newline that editors add; the file written has none.
    std::string expected = test::read_file(data_dir() / "legacy_settings.migrated.json");
    ASSERT_EQ(expected.back(), '\n');
    expected.pop_back();
    EXPECT_EQ(test::read_file(path), expected);
    // Four lines in all: the four violations below, and nothing else from the whole sequence.
    EXPECT_EQ(log.lines().size(), 4u) << log.text();
    EXPECT_TRUE(
        log.contains("Settings: Invariant violation: Well-known player in settings is unknown: winamp"));
    EXPECT_TRUE(log.contains(
        "Settings: Invariant violation: Well-known player for settings override is unknown: winamp"));
    EXPECT_TRUE(log.contains("Settings: Invariant violation: Cannot force-disable an enabled player: vlc"));
    EXPECT_TRUE(
        log.contains("Settings: Invariant violation: Cannot override player logo setting for spotify"));
}

} // namespace
