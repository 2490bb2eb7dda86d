// Ending the program while every web service hangs, as behind a captive portal or on a network that
// is going down: each way a user ends it (SIGTERM, SIGINT, SIGHUP, the tray's Exit) ends it at once
// and cleanly, again and again, with requests of its own still waiting for answers that never come.

#include <algorithm>
#include <chrono>
#include <csignal>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "app/endpoints.h"
#include "support/e2e/end_to_end_test.h"
#include "support/http_answers.h"

namespace {

using namespace std::chrono_literals;

class HangingServicesTest : public test::e2e::EndToEndTest {
protected:
    void SetUp() override {
        EndToEndTest::SetUp();
        if (HasFatalFailure()) {
            return;
        }
        // Nothing answers, so nothing needs the test's authority: requests read the system's
        // certificates, as a user's do, which takes a while.
        environment.erase("SSL_CERT_FILE");
        silent = std::make_unique<test::SilentServer>();
        const std::string address = silent->base_url("https");
        const std::string host = address.substr(std::string("https://").size());
        for (const auto& row : app::endpoint_overrides()) {
            using Kind = app::EndpointOverride::Kind;
            auto& value = environment["CORVALA_ENDPOINT_" + std::string(row.service)];
            switch (row.kind) {
            case Kind::Host:
                value = host;
                break;
            case Kind::WebsocketUrl:
                value = "wss://" + host;
                break;
            case Kind::File:
                break;
            default:
                value = address;
            }
        }
    }

    std::unique_ptr<test::SilentServer> silent;
};

TEST_F(HangingServicesTest, EveryWayOfEndingTheProgramEndsItCleanlyAndAtOnce) {
    struct Way {
        std::string name;
        std::function<void()> end;
    };
    const auto by_signal = [this](int number) { return [this, number] { corvala->signal(number); }; };
    const std::vector<Way> ways = {
        {"SIGTERM", by_signal(SIGTERM)},
        {"SIGINT", by_signal(SIGINT)},
        {"SIGHUP", by_signal(SIGHUP)},
        {"the tray's Exit",
         [this] {
             const auto menu = open_tray_menu();
             ASSERT_TRUE(menu) << "the tray menu did not open";
             // Up from no selection lands on the menu's last entry.
             ASSERT_TRUE(display->key("Up"));
             ASSERT_TRUE(display->key("Return"));
         }},
    };

    start_player(1);
    for (int round = 1; round <= 3; ++round) {
        for (const auto& way : ways) {
            SCOPED_TRACE(way.name + ", round " + std::to_string(round));
            const auto seen = discord->events().size();
            auto& program = start_corvala();
            // Shared without the services' help; the news of the start, the catalogue, the music
            // services and the content proxy are waiting for their answers by now.
            ASSERT_TRUE(wait_for_activity_with({"Track 1"}, seen)) << program.log();

            ASSERT_NO_FATAL_FAILURE(way.end());
            const auto status = program.wait_exit(2s);
            // This run's part of the log, which the runs before began.
            const auto whole = program.log();
            const auto log = whole.substr(whole.rfind("INFO Application startup"));
            // Its last lines say how far the shutdown came.
            EXPECT_EQ(status, 0) << log.substr(log.size() - std::min<std::size_t>(log.size(), 800))
                                 << program.errors();
            EXPECT_TRUE(log.ends_with("INFO Application exit\n"));
            // Cancelled by the exit: not a failure of the feed, nothing to report.
            EXPECT_EQ(log.find("ERROR News:"), std::string::npos);
            EXPECT_EQ((log + program.errors()).find("Sanitizer"), std::string::npos);
            if (!status) {
                return;
            }
        }
    }
}

} // namespace
