/*
 * Tests the issue-page address built for reporting unsupported players, using the detected players
 * and a lookup of which players are known and which are enabled. The first test feeds ids and
 * names that hold URL-reserved and non-ASCII characters. It decodes the query back and compares
 * the body, title and labels, so the text must arrive unchanged while the raw address still
 * escapes spaces, hashes and newlines. The second test shows that when every player is known, only
 * a short body goes into the address.
 */
#include "online/players_submit_url.h"

#include <QUrl>
#include <QUrlQuery>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "support/log_capture.h"
#include "util/obfuscation.h"

namespace {

using online::DetectedPlayer;

const std::string page = "https://github.com/corvala/corvala/issues/new";

// Decodes one query item fully, so the checks compare plain text rather than its percent-escaped
// form.
QString query_value(const std::string& url, const QString& key) {
    return QUrlQuery(QUrl(QString::fromStdString(url))).queryItemValue(key, QUrl::FullyDecoded);
}

TEST(PlayersSubmitUrlTest, NamesArriveAsTheyAreWhateverTheirCharacters) {
    const std::vector<DetectedPlayer> detected = {
        {MediaInterface::MacMediaRemote, "com.known.player", "Known"},
        {MediaInterface::MacMediaRemote, "org.a&b#c", "Tom & Jerry #1 ♫ Grüße?x=y"},
        {MediaInterface::None, "odd.one", "Odd"},
        {MediaInterface::WebDomain, "music.example", "Example"},
    };
    online::PlayersSubmitLookup lookup;
    // Only the first player counts as known, so it is left out of the details while the other
    // three are listed.
    lookup.known = [](const DetectedPlayer& player) { return player.platform_id == "com.known.player"; };
    // A nullopt result means no stored setting; the expected details show it as "(unknown)", while
    // false and true show as "(disabled)" and "(enabled)".
    lookup.enabled = [](const DetectedPlayer& player) -> std::optional<bool> {
        if (player.platform_id == "odd.one") {
            return false;
        }
        if (player.platform_id == "music.example") {
            return true;
        }
        return std::nullopt;
    };
    test::LogCapture log;
    const auto url = online::players_submit_url(page, detected, lookup);
    // The player with MediaInterface::None still gets a details line, but without an interface
    // prefix, and logs a warning naming it.
    EXPECT_TRUE(log.contains("WARNING Player in stats has an invalid media interface: Odd (odd.one)"));

    // After the version line, each player line reads "interface: id - name (state)", in the order
    // the players were detected.
    const std::string details = "version: 2.3.2\n"
                                "mac_mediaremote: org.a&b#c - Tom & Jerry #1 ♫ Grüße?x=y (unknown)\n"
                                "odd.one - Odd (disabled)\n"
                                "web_domain: music.example - Example (enabled)";
    // The signature is the hex form of a signature over exactly the details text, so it is
    // computed here rather than written out.
    const std::string body = "Players I am using, that aren't supported yet:\n```\n" + details + "\n" +
                             fmt::format("signature: {:x}", obfuscation_sign_unsafe(details)) +
                             "\n```\n<!-- Do not modify the above text! You may remove it though, if you do not "
                             "want to share this information publicly. -->\n<!-- Please describe your issue below "
                             "this line. -->\n---\n";
    // The address must start with the page followed directly by the body parameter.
    EXPECT_EQ(url.rfind(page + "?body=", 0), 0u);
    // A raw "#" would end the query and start a fragment, cutting off everything after it.
    EXPECT_EQ(url.find_first_of(" #\n"), std::string::npos) << url;
    EXPECT_EQ(query_value(url, "body").toStdString(), body);
    EXPECT_EQ(query_value(url, "title"), "My media player is not detected");
    EXPECT_EQ(query_value(url, "labels"), "players");
    // Exactly three parameters: body, title and labels.
    EXPECT_EQ(QUrlQuery(QUrl(QString::fromStdString(url))).queryItems().size(), 3);
}

TEST(PlayersSubmitUrlTest, WithNothingUnknownTheShortAddressIsGiven) {
    // The lookup is built positionally: every player is known, and enabled is left empty.
    const auto url = online::players_submit_url(page, {{MediaInterface::MacMediaRemote, "k", "K"}},
                                                {[](const DetectedPlayer&) { return true; }, {}});
    EXPECT_EQ(query_value(url, "body"),
              "<!-- Make sure you've played music before reporting. Please describe your issue here: -->");
    // With nothing unknown, the address carries only the body, with no title or labels.
    EXPECT_EQ(QUrlQuery(QUrl(QString::fromStdString(url))).queryItems().size(), 1);
}

} // namespace
