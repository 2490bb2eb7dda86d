/*
 * Checks util::CredentialStore, which reads named credentials from credentials.json in a data
 * directory and from environment variables, and returns the stored encoded values as plain text.
 * environment() builds the variable lookup from a fixed map. The tests cover precedence, empty and
 * missing values, the once-per-name notice from require, and warnings about a broken file that
 * must never show the secret.
 */
#include <map>
#include <optional>
#include <string>

#include <gtest/gtest.h>

#include "support/log_capture.h"
#include "support/temp_dir.h"
#include "util/credential_store.h"
#include "util/obfuscation.h"

namespace {

util::CredentialStore::Environment environment(std::map<std::string, std::string> variables) {
    // The map is moved into the lambda, so the returned function owns it and stays valid after the
    // caller's map is gone. An unknown name gives nullopt.
    return [variables = std::move(variables)](const std::string& name) -> std::optional<std::string> {
        const auto it = variables.find(name);
        return it == variables.end() ? std::nullopt : std::optional<std::string>(it->second);
    };
}

TEST(CredentialStore, ReadsTheFileAndTheEnvironmentWhichWins) {
    test::TempDir data;
    data.write("credentials.json", R"({
  "API_TIDAL_CLIENT_ID": ")" + obfuscation_obfuscate_unsafe("tidal-id") +
                                       R"(",
  "API_SPOTIFY_CLIENT_ID": ")" + obfuscation_obfuscate_unsafe("spotify-from-file") +
                                       R"(",
  "API_VIDEO_USER": ""
})");
    test::LogCapture log;
    // Only prefixed variables count. The unprefixed API_TIDAL_CLIENT_SECRET is ignored, and the
    // empty prefixed one adds no value.
    const util::CredentialStore store(
        data.path(),
        environment({{"CORVALA_API_SPOTIFY_CLIENT_ID", obfuscation_obfuscate_unsafe("spotify-from-env")},
                     {"CORVALA_API_VIDEO_PASS", obfuscation_obfuscate_unsafe("video-pass")},
                     {"CORVALA_API_TIDAL_CLIENT_SECRET", ""},
                     {"API_TIDAL_CLIENT_SECRET", obfuscation_obfuscate_unsafe("unprefixed")}}));

    EXPECT_EQ(store.get(util::API_TIDAL_CLIENT_ID), "tidal-id");
    // The environment beats the file for the same name.
    EXPECT_EQ(store.get(util::API_SPOTIFY_CLIENT_ID), "spotify-from-env");
    EXPECT_EQ(store.get(util::API_VIDEO_PASS), "video-pass");
    EXPECT_EQ(store.get(util::API_VIDEO_USER), std::nullopt) << "an empty value is no value";
    EXPECT_EQ(store.get(util::API_TIDAL_CLIENT_SECRET), std::nullopt);
    // A name found in neither source gives no value.
    EXPECT_EQ(store.get(util::PROXY_WEBSOCKET_CLIENT_USER), std::nullopt);
    // Reading values must log nothing.
    EXPECT_TRUE(log.text().empty()) << log.text();
}

TEST(CredentialStore, MissingCredentialTurnsItsFeatureOffAndSaysSoOncePerName) {
    test::TempDir data;
    test::LogCapture log;
    const util::CredentialStore store(data.path(), environment({}));

    // require logs once per name: the repeated USER call adds no line, and the PASS call adds the
    // second of exactly two lines.
    EXPECT_EQ(store.require(util::PROXY_WEBSOCKET_CLIENT_USER, "the cover image proxy"), std::nullopt);
    EXPECT_EQ(store.require(util::PROXY_WEBSOCKET_CLIENT_USER, "the cover image proxy"), std::nullopt);
    EXPECT_EQ(store.require(util::PROXY_WEBSOCKET_CLIENT_PASS, "the cover image proxy"), std::nullopt);

    EXPECT_EQ(
        log.count("Credentials: PROXY_WEBSOCKET_CLIENT_USER is not set, so the cover image proxy stays off"),
        1);
    EXPECT_EQ(log.count("Credentials: PROXY_WEBSOCKET_CLIENT_PASS is not set"), 1);
    EXPECT_EQ(log.lines().size(), 2u);

    // This constructor takes the values directly by plain name, with no file or environment
    // involved.
    const util::CredentialStore given(std::map<std::string, std::string, std::less<>>{
        {"API_VIDEO_USER", obfuscation_obfuscate_unsafe("u")}});
    EXPECT_EQ(given.require(util::API_VIDEO_USER, "animated covers"), "u");
}

TEST(CredentialStore, FileProblemsAreWarnedWithoutItsContent) {
    const std::string secret = obfuscation_obfuscate_unsafe("s3cr3t");
    const struct {
        std::string content;
        std::string warning;
    } cases[] = {
        {R"({"API_TIDAL_CLIENT_ID": ")" + secret, "is not valid JSON"},
        {R"([")" + secret + R"("])", "does not hold a JSON object"},
        {R"({"API_TIDAL_CLIENT_ID": 12, "API_TIDAL_CLIENT_SECRET": ")" + secret + R"("})",
         "API_TIDAL_CLIENT_ID in "},
        {R"({"API_TIDAL_CLIENT_ID": ")" + secret + R"(", "TIDAL_ID": ")" + secret + R"("})",
         "Unknown name TIDAL_ID"},
    };
    // Each case gets a fresh directory and log, so exactly one warning must come from loading that
    // file. The checks for the encoded and the plain form prove the secret never reaches the log.
    // This holds even beside a wrongly typed value or an unknown name.
    for (const auto& c : cases) {
        test::TempDir data;
        data.write("credentials.json", c.content);
        test::LogCapture log;
        const util::CredentialStore store(data.path(), environment({}));
        EXPECT_EQ(log.count("WARNING Credentials: "), 1) << log.text();
        EXPECT_TRUE(log.contains(c.warning)) << log.text();
        EXPECT_FALSE(log.contains(secret)) << log.text();
        EXPECT_FALSE(log.contains("s3cr3t")) << log.text();
    }
}

} // namespace
