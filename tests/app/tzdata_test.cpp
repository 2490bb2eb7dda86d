/*
 * Checks that the application copies the time zone data embedded under ":/tzdata" into the data
 * folder, raises the tzdata_installed flag, and logs the release whenever it copies. The release
 * is the first line of the embedded version file, read when the fixture is built;
 * initialized_lines counts the log lines that name it. The tests cover a first copy, a repeat, a
 * repair, the replacement of another release, and a folder that cannot be made.
 */
#include <filesystem>
#include <string>

#include <QDir>
#include <QFile>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "app_fixture.h"

namespace {

using test::app::ApplicationTest;
using test::app::data_dir;
using test::app::read_data_file;
using test::app::write_data_file;

std::string embedded(const QString& name) {
    QFile file(":/tzdata/" + name);
    // An unreadable resource yields an empty string, which the first test rejects through release.
    return file.open(QIODevice::ReadOnly) ? file.readAll().toStdString() : std::string();
}

class TzdataTest : public ApplicationTest {
protected:
    void SetUp() override {
        ApplicationTest::SetUp();
        make_app();
    }

    int initialized_lines() const {
        const auto text = log();
        const std::string line = "INFO Initialized tzdata to version " + release + "\n";
        int count = 0;
        for (auto at = text.find(line); at != std::string::npos; at = text.find(line, at + 1)) {
            ++count;
        }
        return count;
    }

    // If the file had no newline, find would give npos and substr would keep the whole text.
    const std::string release = embedded("version").substr(0, embedded("version").find('\n'));
};

TEST_F(TzdataTest, TheEmbeddedReleaseIsCopiedOnceAndRepairedWhenFilesGoMissing) {
    ASSERT_FALSE(release.empty());
    EXPECT_EQ(embedded("version"), release + "\n");
    const auto names = QDir(":/tzdata").entryList(QDir::Files);
    EXPECT_TRUE(names.contains("tzdata.zi"));
    EXPECT_TRUE(names.contains("zone1970.tab"));

    app->init_tzdata();
    EXPECT_TRUE(app->tzdata_installed()->load());
    EXPECT_EQ(initialized_lines(), 1);
    for (const auto& name : names) {
        // Every embedded file must be copied byte for byte.
        EXPECT_EQ(read_data_file("tzdata/" + name.toStdString()), embedded(name)) << name.toStdString();
    }

    // The same release again: nothing to copy, nothing to say.
    app->init_tzdata();
    EXPECT_TRUE(app->tzdata_installed()->load());
    EXPECT_EQ(initialized_lines(), 1);

    // A file deleted by hand comes back.
    std::filesystem::remove(data_dir() / "tzdata/zone1970.tab");
    app->init_tzdata();
    EXPECT_EQ(read_data_file("tzdata/zone1970.tab"), embedded("zone1970.tab"));
    // Repairing the one missing file logs the release again, raising the count to 2.
    EXPECT_EQ(initialized_lines(), 2);
}

TEST_F(TzdataTest, AnotherReleaseIsReplacedWhole) {
    write_data_file("tzdata/version", "2019a\n");
    write_data_file("tzdata/africa", "old zone data");
    write_data_file("tzdata/tzdata.zi", "old");
    app->init_tzdata();
    EXPECT_TRUE(app->tzdata_installed()->load());
    // A file that is absent from the embedded set is removed, so the old release is cleared rather
    // than overlaid.
    EXPECT_FALSE(std::filesystem::exists(data_dir() / "tzdata/africa"));
    EXPECT_EQ(read_data_file("tzdata/tzdata.zi"), embedded("tzdata.zi"));
    EXPECT_EQ(read_data_file("tzdata/version"), release + "\n");
    EXPECT_EQ(initialized_lines(), 1);
}

TEST_F(TzdataTest, AFolderThatCannotBeMadeLeavesTheFlagDown) {
    // A plain file at the folder's path stops the directory from being created.
    write_data_file("tzdata", "a file in the folder's place");
    app->init_tzdata();
    EXPECT_FALSE(app->tzdata_installed()->load());
    EXPECT_THAT(log(), testing::HasSubstr("ERROR Failed to create tzdata directory\n"));
    EXPECT_EQ(initialized_lines(), 0);
}

} // namespace
