/*
 * Checks that api::proxy_log_handler turns the library's levels 1 to 4 into INFO, WARNING, ERROR
 * and FATAL lines with a "Proxy: " prefix, and logs nothing for 0 or 5.
 */
#include <string>

#include <gtest/gtest.h>

#include "api/proxy_log.h"
#include "support/log_capture.h"

namespace {

TEST(ProxyLog, TheLibrarysLevelsBecomeTheProgramsWithAPrefix) {
    struct Case {
        int level;
        const char* line; // null: no line
    };
    const Case cases[] = {
        {0, nullptr},
        {1, "INFO Proxy: connected"},
        {2, "WARNING Proxy: connected"},
        {3, "ERROR Proxy: connected"},
        {4, "FATAL Proxy: connected"},
        {5, nullptr},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.level);
        // A new capture for each case, so every case sees only its own output.
        test::LogCapture log;
        // The cast also sends 0 and 5, values that must both leave the log empty.
        api::proxy_log_handler(static_cast<quorl::LogLevel>(c.level), "connected");
        if (c.line == nullptr) {
            EXPECT_EQ(log.text(), "");
        } else {
            ASSERT_EQ(log.lines().size(), 1U);
            EXPECT_TRUE(log.contains(c.line)) << log.text();
        }
    }
}

} // namespace
