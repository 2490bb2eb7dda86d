#pragma once

#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "app/application.h"
#include "support/wait.h"

namespace test::app {

// Points HOME, the XDG folders and the online and music services at private places (a refused port:
// no network), and makes the folder that the program's data directory lies in. Once, before any test.
void use_private_home();
inline constexpr const char* refused_address = "https://127.0.0.1:9";
void remove_private_home();

// The data directory of every Application of this test program.
std::filesystem::path data_dir();
std::string read_data_file(const std::string& name);
void write_data_file(const std::string& name, const std::string& content);

// A fresh data directory for each test, and the Application under test.
class ApplicationTest : public ::testing::Test {
protected:
    void SetUp() override;
    void TearDown() override;

    // Builds the application with these command-line arguments.
    Application& make_app(const std::vector<std::string>& arguments = {});
    // Builds it with the embedded catalogue and the tray, as run() has them before the pipeline.
    Application& make_tray_app();
    // Runs the application: the event loop ends with `exit_code` once `until` holds (checked on every
    // turn, from the first). Returns what run() returned.
    int run_app(
        const std::function<bool()>& until = [] { return true; }, int exit_code = 0);
    // The log file as it is now.
    std::string log() const;

    std::unique_ptr<Application> app;

private:
    std::vector<std::string> m_arguments;
    std::vector<char*> m_argv;
    int m_argc = 0;
};

// Settings documents with a few keys set, as written by a user.
std::string settings_json(const std::string& members = "");

} // namespace test::app
