/*
 * Checks that a Client refuses invalid option combinations when it is constructed, throwing a
 * std::runtime_error with an exact message. The checks come from a table of cases run as a
 * parameterized suite. Each OptionCase changes a default ClientOptions and names the expected
 * message, or null when the options must be accepted. Further tests check the wording of the
 * standalone validator, that BufferContentSource starts a fresh stream on each call, and that a
 * moved-from Client holds no implementation.
 */
#include <limits>

#include <gmock/gmock.h>

#include "quorl/client.h"

namespace {

using namespace std::chrono_literals;
using quorl::ClientOptions;

// One row of the parameter table; name also becomes the gtest case name once its non-alphanumeric
// characters are replaced.
struct OptionCase {
    const char* name;
    // A plain function pointer lets the table be a constant aggregate filled with captureless
    // lambdas.
    void (*change)(ClientOptions&);
    const char* message; // nullptr: accepted
};

const OptionCase option_cases[] = {
    {"all absent", [](ClientOptions&) {}, nullptr},
    {"application values",
     [](ClientOptions& o) {
         o.basic_authorization = "u:p";
         o.ca_certificate_path = ":/identities/proxy-clients-cert-20240801.pem";
         o.connect_timeout = 10000ms;
         o.ping_interval = 20000ms;
         o.reconnect_delay = 5000ms;
         o.max_reconnect_delay = 60000ms;
         o.min_cache_duration = 20s;
         o.no_content_request_limit = std::pair{std::uint64_t{8}, 10000ms};
         o.disconnect_after_idle = 60000ms;
         o.idle_without_content = true;
     },
     nullptr},
    {"max delay without delay", [](ClientOptions& o) { o.max_reconnect_delay = 60000ms; },
     "reconnect_delay is required, if max_reconnect_delay is set"},
    {"max delay equal to delay",
     [](ClientOptions& o) {
         o.reconnect_delay = 60000ms;
         o.max_reconnect_delay = 60000ms;
     },
     "the max_reconnect_delay must be greater than the reconnect_delay"},
    {"both certificates, one empty",
     [](ClientOptions& o) {
         // A certificate that is present but empty still counts as set, so having both fields
         // trips the exclusivity check.
         o.ca_certificate = "";
         o.ca_certificate_path = "/ca.pem";
     },
     "only one of ca_certificate and ca_certificate_path may be set"},
    {"connect timeout 0", [](ClientOptions& o) { o.connect_timeout = 0ms; },
     "the connect_timeout must be greater than zero"},
    {"ping interval negative", [](ClientOptions& o) { o.ping_interval = -1ms; },
     "the ping_interval must be greater than zero"},
    {"min cache duration 0", [](ClientOptions& o) { o.min_cache_duration = 0s; },
     "min_cache_duration must be greater than zero"},
    {"request limit left at its default",
     [](ClientOptions& o) {
         // The maximum count with a zero window is treated as the unset default. Emplacing exactly
         // that pair gets the "explicitly set" message rather than the zero-value message the next
         // two cases get.
         o.no_content_request_limit.emplace(std::numeric_limits<std::uint64_t>::max(), 0ms);
     },
     "no_content_request_limit must be explicitly set to a value"},
    {"request limit count 0",
     [](ClientOptions& o) {
         o.no_content_request_limit = std::pair{std::uint64_t{0}, 10000ms};
     },
     "no_content_request_limit pair values must be greater than zero"},
    {"request limit window 0",
     [](ClientOptions& o) {
         o.no_content_request_limit = std::pair{std::uint64_t{8}, 0ms};
     },
     "no_content_request_limit pair values must be greater than zero"},
    {"idle 0", [](ClientOptions& o) { o.disconnect_after_idle = 0ms; },
     "the disconnect_after_idle timeout must be greater than zero"},
    {"upload speed 0", [](ClientOptions& o) { o.max_upload_speed = 0; }, "max_upload_speed may not be zero"},
    {"upload speed 1", [](ClientOptions& o) { o.max_upload_speed = 1; },
     "max_upload_speed is not yet implemented"},
    // The websocket allows a reconnect delay of 0; the client does not.
    {"reconnect delay 0", [](ClientOptions& o) { o.reconnect_delay = 0ms; },
     "the reconnect delay must be greater than zero"},
};

class QuorlOptions : public testing::TestWithParam<OptionCase> {};

TEST_P(QuorlOptions, AreCheckedAtConstruction) {
    ClientOptions options;
    // Applies the case's change to default options before the constructor validates them.
    GetParam().change(options);
    if (GetParam().message == nullptr) {
        // The client is never started, so only construction-time validation runs against this
        // address.
        EXPECT_NO_THROW(quorl::Client("wss://127.0.0.1:9/v0", options));
        return;
    }
    // Succeeding construction fails the case. Only a std::runtime_error with exactly the case's
    // message passes; any other exception type escapes and fails the test.
    try {
        quorl::Client client("wss://127.0.0.1:9/v0", options);
        FAIL() << "accepted";
    } catch (const std::runtime_error& e) {
        EXPECT_STREQ(e.what(), GetParam().message);
    }
}

// gtest case names may hold only letters, digits and underscores, so every other character becomes
// '_'; for example "connect timeout 0" becomes "connect_timeout_0".
INSTANTIATE_TEST_SUITE_P(Cases, QuorlOptions, testing::ValuesIn(option_cases), [](const auto& param_info) {
    std::string name = param_info.param.name;
    for (char& c : name) {
        // The cast to unsigned char keeps std::isalnum defined for chars with the high bit set.
        if (!std::isalnum(static_cast<unsigned char>(c))) {
            c = '_';
        }
    }
    return name;
});

// The client's own checks that the websocket's come before are still there for whoever validates
// client options alone.
TEST(QuorlOptionsAlone, RepeatTheWebsocketChecksInTheirOwnWords) {
    ClientOptions options;
    // Only the maximum is set, with no base reconnect delay, which the validator refuses on its
    // own.
    options.max_reconnect_delay = 100ms;
    EXPECT_THROW(
        {
            try {
                quorl::validate_client_options(options);
            } catch (const std::runtime_error& e) {
                // The message is compared byte for byte, so it must match the validator's text
                // exactly as written.
                EXPECT_STREQ(e.what(),
                             "the maximum reconnect delay may only be setwhen a reconnect delay is set");
                // Rethrowing lets EXPECT_THROW also check the exception type after the message
                // check.
                throw;
            }
        },
        std::runtime_error);
}

TEST(QuorlBufferContentSource, EveryStreamStartsAtTheFirstByte) {
    quorl::BufferContentSource source({'a', 'b', 'c'}, "image/png");
    std::string first(3, '\0');
    // The first stream is read to its end.
    source.stream().read(first.data(), 3);
    std::string second(3, '\0');
    // A second call must hand back a stream positioned at the first byte again. The reference is
    // kept so the test can check below that the stream ends after three bytes.
    auto& stream = source.stream();
    stream.read(second.data(), 3);
    EXPECT_EQ(first, "abc");
    EXPECT_EQ(second, "abc");
    EXPECT_EQ(source.size(), 3u);
    EXPECT_EQ(source.content_type(), "image/png");
    char extra = 0;
    // A fourth byte cannot be read, so the stream holds exactly the buffer.
    EXPECT_FALSE(stream.read(&extra, 1));
    // An empty buffer is accepted and reports size zero.
    EXPECT_EQ(quorl::BufferContentSource({}, "image/png").size(), 0u);
}

TEST(QuorlClient, AMovedFromClientHoldsNoImplementation) {
    // Default options pass validation; the client is never started.
    quorl::Client first("wss://127.0.0.1:9/v0", ClientOptions{});
    quorl::Client second(std::move(first));
    EXPECT_FALSE(first.valid()); // NOLINT(bugprone-use-after-move)
    EXPECT_TRUE(second.valid());
    // Moving does not start the client.
    EXPECT_FALSE(second.running());
}

} // namespace
