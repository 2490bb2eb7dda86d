/*
 * Checks quorl's logging: how a record lays out its message and fields, how outside text is
 * escaped, the separate client and websocket thresholds, the default standard-error handler, the
 * bridge for protobuf's own log messages, and the wrappers that log a throwing thread body or turn
 * an enum key into words. QuorlLog captures records while it lives; the thresholds are global, so
 * each test sets the ones it relies on.
 */
#include <google/protobuf/stubs/logging.h>

#include <gmock/gmock.h>

#include "quorl/log.h"
#include "quorl/websocket/client.h"
#include "support/log_capture.h"
#include "support/quorl/quorl_log.h"

namespace {

using quorl::log_field;
using quorl::LogLevel;
using quorl::LogRecord;
using test::quorl::QuorlLog;

std::string last_text(const QuorlLog& log) {
    const auto lines = log.lines();
    // Gives an empty string when nothing was logged.
    return lines.empty() ? std::string() : lines.back().text;
}

TEST(QuorlLog, LinesHoldTheMessageThenFieldsThenTheClientId) {
    QuorlLog log;
    // The trailing field comes last whatever is streamed after it; booleans print as 1 and 0, an
    // empty optional as <null>, and only the text with a space is quoted.
    LogRecord(LogLevel::INFO, quorl::log_message).trailing(log_field("cid", std::string("c-1")))
        << "served request" << log_field("rid", std::uint64_t{7}) << log_field("size", 3)
        << log_field("path", std::string("a b")) << log_field("retrying", true)
        << log_field("delay", std::optional<std::int64_t>{}) << log_field("ok", false);
    EXPECT_EQ(last_text(log),
              "served request rid=7 size=3 path=\"a b\" retrying=1 delay=<null> ok=0 cid=c-1");
}

TEST(QuorlLog, ServerTextCannotBreakOrForgeALine) {
    QuorlLog log;
    // The newline, quotes, control byte and backslash are all escaped, so server text stays inside
    // one quoted value on one line.
    LogRecord(LogLevel::ERROR, quorl::log_message)
        << "connection closed by server"
        << log_field("message", std::string("bye\n2024 FATAL x=\"1\"\x01\\"));
    EXPECT_EQ(last_text(log),
              "connection closed by server message=\"bye\\n2024 FATAL x=\\\"1\\\"\\x01\\\\\"");
}

TEST(QuorlLog, ThresholdsDecideWhatIsDelivered) {
    QuorlLog log;
    quorl::client_log_level(LogLevel::WARN);
    EXPECT_FALSE(quorl::client_logs(LogLevel::INFO));
    quorl::log_message(LogLevel::INFO, "ready");
    EXPECT_EQ(log.count("ready"), 0);
    quorl::client_log_level(LogLevel::INFO);
    quorl::log_message(LogLevel::INFO, "ready");
    EXPECT_EQ(log.count("ready"), 1);

    // The websocket threshold is separate from the client one, and its messages carry a "qt: "
    // prefix.
    quorl::websocket_log_level(LogLevel::ERROR);
    EXPECT_FALSE(quorl::websocket::transport_logs(LogLevel::WARN));
    quorl::websocket::log_message(LogLevel::ERROR, "ssl error: x");
    EXPECT_EQ(last_text(log), "qt: ssl error: x");
}

TEST(QuorlLog, AnEmptyHandlerRestoresTheDefaultOnStandardError) {
    test::LogCapture capture;
    { QuorlLog log; } // installs the empty handler again
    quorl::client_log_level(LogLevel::INFO);
    quorl::log_message(LogLevel::INFO, "ready");
    quorl::websocket::log_message(LogLevel::ERROR, "socket error");
    // A level outside the enum prints as "?".
    quorl::default_log_handler(static_cast<LogLevel>(9), "odd");
    quorl::client_log_level(LogLevel::WARN);
    const auto lines = capture.lines();
    ASSERT_EQ(lines.size(), 3u);
    // The default line is an ISO 8601 UTC timestamp with milliseconds, the level name, then
    // "quorl: " and the text.
    EXPECT_THAT(lines[0], testing::MatchesRegex(
                              R"(^[0-9]{4}-[0-9]{2}-[0-9]{2}T[0-9:]{8}\.[0-9]{3}Z INFO quorl: ready$)"));
    EXPECT_THAT(lines[1], testing::EndsWith(" ERROR quorl: qt: socket error"));
    EXPECT_THAT(lines[2], testing::EndsWith(" ? quorl: odd"));
}

TEST(QuorlLog, ProtobufMessagesArriveWhateverTheThreshold) {
    QuorlLog log;
    // Even at the FATAL threshold both protobuf messages are delivered once init_logging is in
    // place, with WARNING mapped to WARN.
    quorl::client_log_level(LogLevel::FATAL);
    quorl::init_logging();
    GOOGLE_LOG(ERROR) << "bad input";
    GOOGLE_LOG(WARNING) << "odd input";
    const auto lines = log.lines();
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_EQ(lines[0].level, LogLevel::ERROR);
    EXPECT_THAT(lines[0].text, testing::MatchesRegex(R"(^protobuf: bad input \[.*log_test\.cpp:[0-9]+\]$)"));
    EXPECT_EQ(lines[1].level, LogLevel::WARN);
}

TEST(QuorlLog, ThreadBodiesThatThrowAreLoggedWithTheirName) {
    QuorlLog log;
    // The exception does not escape run_logged; a std::exception is logged by its what() text,
    // anything else as "unknown exception".
    quorl::detail::run_logged("RequestHandler::serve", [] { throw std::runtime_error("stream broke"); });
    quorl::detail::run_logged("ClientImpl::manager_loop", [] { throw 3; });
    EXPECT_EQ(log.matching("RequestHandler::serve: stream broke").size(), 1u);
    EXPECT_EQ(log.matching("ClientImpl::manager_loop: unknown exception").size(), 1u);
}

TEST(QuorlLog, EnumKeyWordsDropTheLastWord) {
    // CamelCase splits into lower-case words and the final word, such as Error or State, is
    // dropped.
    EXPECT_EQ(quorl::websocket::enum_key_words("RemoteHostClosedError"), "remote host closed");
    EXPECT_EQ(quorl::websocket::enum_key_words("ConnectedState"), "connected");
    EXPECT_EQ(quorl::websocket::enum_key_words("HostLookupState"), "host lookup");
    EXPECT_EQ(quorl::websocket::enum_key_words("SslHandshakeFailedError"), "ssl handshake failed");
}

} // namespace
