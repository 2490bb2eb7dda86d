/*
 * Tests loading and saving versioned JSON configuration through SettingsManager, and
 * Config::move_aside, which puts a broken file aside as a numbered backup. The fixture builds
 * managers the way the application does, with a default value, a serializer and a path inside a
 * temporary folder, and lists folder contents to prove no stray files remain. A load starts from
 * the defaults and either replaces the held value or throws, leaving both value and file
 * untouched; a save creates missing folders, writes the whole file and, on failure, throws, logs
 * and leaves the previous file with no leftovers. A forked child under a file size limit makes a
 * write fail half way.
 */
#include <chrono>
#include <csignal>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "config/configuration_manager.h"
#include "config/settings_config_version.h"
#include "config/stats_config_version.h"
#include "support/log_capture.h"
#include "support/temp_dir.h"
#include "util/exception.h"

namespace {

using Settings = SettingsConfigVersion<1>;
using testing::HasSubstr;
namespace fs = std::filesystem;

class ConfigurationManager : public testing::Test {
protected:
    // Set up the way the application does it: default value, serializer, path.
    std::shared_ptr<SettingsManager<Settings>> make_manager(const fs::path& path) const {
        // value() throws until a value is set, and load and save throw until a serializer is set,
        // so all three are set before the manager is handed out.
        auto manager = std::make_shared<SettingsManager<Settings>>();
        manager->set_value(Settings{});
        manager->set_serializer(std::make_shared<JsonVersionedConfigSerializer<Settings>>(2));
        manager->set_path(path);
        return manager;
    }

    // Returns bare file names, not full paths, so results compare with plain names such as
    // settings.json.
    std::vector<fs::path> files_in(const fs::path& folder) const {
        std::vector<fs::path> files;
        for (const auto& entry : fs::directory_iterator(folder)) {
            files.push_back(entry.path().filename());
        }
        return files;
    }

    test::TempDir dir;
};

TEST_F(ConfigurationManager, IncompleteManagerThrows) {
    SettingsManager<Settings> manager;
    // A manager with nothing set fails on value(); with a value and a path but no serializer, load
    // and save fail before touching the disk.
    EXPECT_THAT([&] { manager.value(); },
                testing::ThrowsMessage<util::exception>("missing configuration value"));
    manager.set_value(Settings{});
    manager.set_path(dir / "settings.json");
    EXPECT_THAT([&] { manager.load(); },
                testing::ThrowsMessage<util::exception>("missing configuration serializer"));
    EXPECT_THAT([&] { manager.save(); },
                testing::ThrowsMessage<util::exception>("missing configuration serializer"));
    EXPECT_FALSE(fs::exists(dir / "settings.json"));
}

TEST_F(ConfigurationManager, MissingFileLoadsNothingAndCreatesNothing) {
    auto manager = make_manager(dir / "data" / "settings.json");
    manager->value().enabled = false;
    // A missing file is no error: load returns false and the held value, with enabled set to
    // false, stays as it was.
    EXPECT_FALSE(manager->load());
    EXPECT_FALSE(manager->value().enabled);
    // Loading does not create the missing data folder.
    EXPECT_FALSE(fs::exists(dir / "data"));
}

TEST_F(ConfigurationManager, LoadStartsFromTheDefaultsNotFromTheHeldValue) {
    // The file sets only version and language; every other field must come from the defaults.
    const auto path = dir.write("settings.json", R"({"version": 1, "language": "de"})");
    auto manager = make_manager(path);
    manager->value().enabled = false;
    manager->value().language = "fr";
    ASSERT_TRUE(manager->load());
    // enabled is true again although it was set false: the load discarded the held value and
    // started from the defaults.
    EXPECT_TRUE(manager->value().enabled);
    EXPECT_EQ(manager->value().language, "de");
}

TEST_F(ConfigurationManager, FailedLoadKeepsTheValueAndTheFile) {
    using namespace std::string_literals;
    // Empty or blank text, trailing text, another version, an array, a field of the wrong type and
    // text with an embedded zero byte all make load throw.
    for (const std::string& text : {""s, "   "s, "{\"version\": 1} trailing"s, "{\"version\": 2}"s, "[]"s,
                                    "{\"version\": 1, \"enabled\": 0}"s,
                                    // The rest would be lost by the next save.
                                    "{\"version\": 1}\0garbage"s, "{\"version\": 1}\0"s}) {
        // PrintToString escapes the zero bytes, so the trace names each case readably.
        SCOPED_TRACE(testing::PrintToString(text));
        const auto path = dir.write("settings.json", text);
        auto manager = make_manager(path);
        manager->value().language = "held";
        EXPECT_ANY_THROW(manager->load());
        EXPECT_EQ(manager->value().language, "held");
        // The file keeps its exact bytes, including anything after a zero byte.
        EXPECT_EQ(test::read_file(path), text);
    }
}

TEST_F(ConfigurationManager, UnreadableFileIsAClearError) {
    // A folder at the file's path cannot be read as a file, which gives the read error message.
    fs::create_directories(dir / "settings.json");
    auto manager = make_manager(dir / "settings.json");
    EXPECT_THAT([&] { manager->load(); },
                testing::ThrowsMessage<util::exception>("could not read configuration file"));
}

TEST_F(ConfigurationManager, SaveCreatesTheFolderChainAndLoadsBack) {
    const auto path = dir / "a" / "b" / "settings.json";
    auto manager = make_manager(path);
    // Non-ASCII text checks that UTF-8 is written and read back unchanged.
    manager->value().language = "ελληνικά";
    manager->save();

    const std::string text = test::read_file(path);
    // The output is indented by two spaces with version as the first key.
    EXPECT_THAT(text, testing::StartsWith("{\n  \"version\": 1,\n  \"experimental\": {\n    \"presence"));
    EXPECT_THAT(text, HasSubstr("\"language\": \"ελληνικά\""));
    // The file ends at the closing brace, with no trailing newline.
    EXPECT_EQ(text.back(), '}');
    // Only the settings file is left in the folder: no temporary file from the save remains.
    EXPECT_THAT(files_in(dir / "a" / "b"), testing::ElementsAre("settings.json"));

    auto other = make_manager(path);
    ASSERT_TRUE(other->load());
    EXPECT_EQ(other->value().language, "ελληνικά");
}

TEST_F(ConfigurationManager, SaveReplacesTheWholeFile) {
    // The old file is far longer than the new text, so a leftover tail would show if save wrote
    // over it in place.
    const auto path = dir.write("settings.json", std::string(100000, ' ') + R"({"version": 1})");
    const auto permissions = fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read;
    fs::permissions(path, permissions);
    auto manager = make_manager(path);
    manager->save();
    EXPECT_EQ(test::read_file(path), JsonVersionedConfigSerializer<Settings>(2).serialize(Settings{}));
    // The permissions of the old file survive the replacement.
    EXPECT_EQ(fs::status(path).permissions(), permissions);
}

TEST_F(ConfigurationManager, FailedWriteIsReportedLoggedAndLeavesNoTrace) {
    // A folder where the file should be cannot be replaced by the rename.
    fs::create_directories(dir / "settings.json");
    // A file inside the folder shows the folder was neither removed nor emptied.
    dir.write("settings.json/keep", "kept");
    auto manager = make_manager(dir / "settings.json");
    test::LogCapture log;
    EXPECT_THAT([&] { manager->save(); },
                testing::ThrowsMessage<util::exception>("failed to save configuration file"));
    EXPECT_TRUE(log.contains("ERROR Settings: Could not save"));
    EXPECT_EQ(test::read_file(dir / "settings.json" / "keep"), "kept");
    // Nothing but the folder remains in the temporary directory: no temporary file is left after
    // the failed save.
    EXPECT_THAT(files_in(dir.path()), testing::ElementsAre("settings.json"));
}

TEST_F(ConfigurationManager, AWriteThatFailsHalfWayLeavesTheOldFileWhole) {
    auto manager = make_manager(dir / "settings.json");
    manager->value().language = "old";
    manager->save();
    const auto before = test::read_file(dir / "settings.json");
    // The saved file must be larger than the 1 KiB limit set in the child, so the new write fails
    // part way through.
    ASSERT_GT(before.size(), 1024u);
    manager->value().language = "new";

    // The save runs in a child that may write no file beyond 1 KiB: the write fails after the file
    // was opened and partly written, as on a disk that fills up.
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        ::signal(SIGXFSZ, SIG_IGN);
        // RLIMIT_FSIZE caps every file the child writes at 1024 bytes.
        const rlimit limit{1024, 1024};
        ::setrlimit(RLIMIT_FSIZE, &limit);
        // The exit code tells the parent how the save ended: 1 for util::exception, 2 for any
        // other exception, 0 for success.
        try {
            manager->save();
        } catch (const util::exception&) {
            ::_exit(1);
        } catch (...) {
            ::_exit(2);
        }
        ::_exit(0);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 1) << "the failed save is reported";
    // The parent still reads the old content, so the old file was never partly overwritten.
    EXPECT_EQ(test::read_file(dir / "settings.json"), before);
    EXPECT_THAT(files_in(dir.path()), testing::ElementsAre("settings.json"));
}

TEST_F(ConfigurationManager, TextThatCannotBeWrittenLeavesThePreviousFile) {
    const auto path = dir.write("settings.json", R"({"version": 1, "language": "old"})");
    auto manager = make_manager(path);
    // The test expects these bytes to make the JSON library throw its type_error while
    // serializing.
    manager->value().language = std::string("\xc3\x28");
    test::LogCapture log;
    EXPECT_THROW(manager->save(), nlohmann::json::type_error);
    EXPECT_TRUE(log.contains("ERROR Settings: Could not save"));
    // The failure comes before the file is replaced, so the old text stays.
    EXPECT_EQ(test::read_file(path), R"({"version": 1, "language": "old"})");
    EXPECT_THAT(files_in(dir.path()), testing::ElementsAre("settings.json"));
}

TEST_F(ConfigurationManager, AFolderThatCannotBeCreatedIsReportedAndLogged) {
    // A regular file named blocker stands where save must create a folder, so creating the folder
    // fails with filesystem_error.
    dir.write("blocker", "a file where the folder should be");
    auto manager = make_manager(dir / "blocker" / "settings.json");
    test::LogCapture log;
    EXPECT_THROW(manager->save(), std::filesystem::filesystem_error);
    EXPECT_TRUE(log.contains("ERROR Settings: Could not save"));
    EXPECT_EQ(test::read_file(dir / "blocker"), "a file where the folder should be");
}

TEST_F(ConfigurationManager, ABrokenFileGoesAsideWithoutReplacingAnEarlierBackup) {
    const auto path = dir / "settings.json";
    // Backup names in the order they are filled: settings.json.bak, then .1.bak up to .9.bak, ten
    // in all.
    std::vector<fs::path> names = {dir / "settings.json.bak"};
    for (int i = 1; i <= 9; ++i) {
        names.push_back(dir / ("settings.json." + std::to_string(i) + ".bak"));
    }
    // Ten fill the free names in order; after that each replaces the backup made first.
    for (int i = 0; i < 12; ++i) {
        dir.write("settings.json", "broken " + std::to_string(i));
        // i % 10 picks the expected name: the first ten rounds fill the names in order, then
        // rounds 10 and 11 replace .bak and .1.bak, the oldest backups.
        const auto expected = names[static_cast<std::size_t>(i % 10)];
        EXPECT_EQ(Config::move_aside(path), expected);
        EXPECT_EQ(test::read_file(expected), "broken " + std::to_string(i));
        EXPECT_FALSE(fs::exists(path));
    }
    // Only the first two names were replaced, so names[2] still holds the content of round 2.
    EXPECT_EQ(test::read_file(names[2]), "broken 2");
    // Ten backups and no settings.json: the number of backups stays at ten.
    EXPECT_EQ(files_in(dir.path()).size(), 10u);
}

TEST_F(ConfigurationManager, TheBackupThatGoesFirstIsTheOldestWhateverItsName) {
    const auto path = dir / "stats.json";
    // Every backup slot is filled, so the next move_aside must replace one.
    for (int i = 0; i < Config::max_backups; ++i) {
        dir.write("stats.json", "old");
        Config::move_aside(path);
    }
    const auto now = fs::file_time_type::clock::now();
    // Ages are set by hand: .6.bak is oldest at three hours, .3.bak at two, .bak at one, and the
    // others keep the current time.
    fs::last_write_time(dir / "stats.json.bak", now - std::chrono::hours(1));
    fs::last_write_time(dir / "stats.json.6.bak", now - std::chrono::hours(3));
    fs::last_write_time(dir / "stats.json.3.bak", now - std::chrono::hours(2));
    dir.write("stats.json", "new");
    // The oldest by modification time is replaced, not the one with the lowest number.
    EXPECT_EQ(Config::move_aside(path), dir / "stats.json.6.bak");
    EXPECT_EQ(test::read_file(dir / "stats.json.6.bak"), "new");
    // Once .6.bak holds the new file, .3.bak at two hours is the oldest.
    EXPECT_EQ(Config::move_aside(dir.write("stats.json", "newer")), dir / "stats.json.3.bak");
}

TEST_F(ConfigurationManager, ANameThatIsTakenByAnythingIsNotABackupToFill) {
    // A dangling link or a folder holds the name as much as a file does.
    fs::create_symlink(dir / "nowhere", dir / "settings.json.bak");
    dir.write("settings.json.1.bak/keep", "kept");
    dir.write("settings.json", "broken");
    // .bak is held by a dangling link and .1.bak by a folder, so the first free name is .2.bak and
    // neither occupant is disturbed.
    EXPECT_EQ(Config::move_aside(dir / "settings.json"), dir / "settings.json.2.bak");
    EXPECT_TRUE(fs::is_symlink(dir / "settings.json.bak"));
    EXPECT_EQ(test::read_file(dir / "settings.json.1.bak" / "keep"), "kept");
    // Moving aside a file that does not exist throws filesystem_error.
    EXPECT_THROW(Config::move_aside(dir / "absent.json"), fs::filesystem_error);
}

TEST_F(ConfigurationManager, StatisticsUseTheSameManager) {
    // Statistics go through the same manager template; the load restores the saved value over the
    // later change.
    SettingsManager<StatsConfigVersion<1>> manager;
    manager.set_value(StatsConfigVersion<1>{});
    manager.set_serializer(std::make_shared<JsonVersionedConfigSerializer<StatsConfigVersion<1>>>(2));
    manager.set_path(dir / "stats.json");
    manager.value().last_used_version = "2.3.2";
    manager.save();
    manager.value().last_used_version = "changed";
    ASSERT_TRUE(manager.load());
    EXPECT_EQ(manager.value().last_used_version, "2.3.2");
}

} // namespace
