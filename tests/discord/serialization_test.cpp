/*
 * Pins the exact JSON text that the serialization writers produce for SET_ACTIVITY, handshake,
 * subscribe, unsubscribe and join-reply commands, so field order and escaping are fixed. Each
 * writer fills a caller's buffer of a given capacity and returns the number of bytes written.
 * activity_command sizes a string to that count, and activity_of strips the fixed command wrapper
 * to leave only the activity object. The cases show which presence fields are left out when unset
 * or empty, and how a command is cut when the buffer is too small.
 */
#include <string>

#include <gtest/gtest.h>

#include "discord/serialization.h"

namespace {

// Large enough for every presence built here, so no command gets cut except in the capacity test.
constexpr std::size_t capacity = 16384;

std::string activity_command(int nonce, int pid, const DiscordRichPresence* presence) {
    std::string buffer(capacity, '\0');
    // Shrinks the string to the returned length, dropping the unused zero bytes.
    buffer.resize(discord::JsonWriteRichPresenceObj(buffer.data(), capacity, nonce, pid, presence));
    return buffer;
}

// Uses nonce 1 and pid 42, checks the wrapper's prefix and its closing "}}", and returns the text
// between them.
std::string activity_of(const DiscordRichPresence& presence) {
    const std::string command = activity_command(1, 42, &presence);
    const std::string prefix = R"({"nonce":"1","cmd":"SET_ACTIVITY","args":{"pid":42,"activity":)";
    EXPECT_EQ(command.substr(0, prefix.size()), prefix);
    EXPECT_EQ(command.substr(command.size() - 2), "}}");
    return command.substr(prefix.size(), command.size() - prefix.size() - 2);
}

TEST(CommandWriterTest, WritesTheGoldenActivityAndClearCommands) {
    // The other fields keep their defaults, so the output holds only type, status_display_type 0,
    // state and instance false.
    DiscordRichPresence state_only;
    state_only.type = 2;
    state_only.state = "x";
    EXPECT_EQ(
        activity_command(7, 42, &state_only),
        R"({"nonce":"7","cmd":"SET_ACTIVITY","args":{"pid":42,"activity":{"type":2,"status_display_type":0,"state":"x","instance":false}}})");

    // A null presence writes args with only the pid, which is the clear form. The nonce is written
    // as a quoted string, even when it is negative.
    EXPECT_EQ(activity_command(8, 42, nullptr), R"({"nonce":"8","cmd":"SET_ACTIVITY","args":{"pid":42}})");
    EXPECT_EQ(activity_command(-3, 0, nullptr), R"({"nonce":"-3","cmd":"SET_ACTIVITY","args":{"pid":0}})");
}

TEST(CommandWriterTest, WritesEveryFieldThatTheProgramFillsInOrder) {
    DiscordRichPresence presence;
    presence.type = 2;
    // The two timestamps are grouped under timestamps, the image fields under assets, and each
    // button's label and URL under buttons.
    presence.status_display_type = 1;
    presence.state = "Artist";
    presence.state_url = "https://example.com/artist";
    presence.details = "Title";
    presence.details_url = "https://example.com/title";
    presence.start_timestamp = 1700000000;
    presence.end_timestamp = 1700000200;
    presence.large_image = "https://example.com/cover.jpg";
    presence.large_text = "Album";
    presence.large_url = "https://example.com/album";
    presence.small_image = "https://example.com/logo.png";
    presence.small_text = "Player";
    presence.small_url = "https://example.com/player";
    presence.buttons[0] = {"Listen", "https://example.com/listen"};
    presence.buttons[1] = {"More", "https://example.com/more"};

    EXPECT_EQ(
        activity_of(presence),
        R"({"type":2,"status_display_type":1,"state":"Artist","state_url":"https://example.com/artist",)"
        R"("details":"Title","details_url":"https://example.com/title",)"
        R"("timestamps":{"start":1700000000,"end":1700000200},)"
        R"("assets":{"large_image":"https://example.com/cover.jpg","large_text":"Album",)"
        R"("large_url":"https://example.com/album","small_image":"https://example.com/logo.png",)"
        R"("small_text":"Player","small_url":"https://example.com/player"},)"
        R"("buttons":[{"label":"Listen","url":"https://example.com/listen"},)"
        R"({"label":"More","url":"https://example.com/more"}],"instance":false})");
}

TEST(CommandWriterTest, LeavesOutWhatIsNotSet) {
    struct Case {
        const char* name;
        DiscordRichPresence presence;
        const char* expected;
    };
    // Builds a default presence and applies one change, so each case sets only the fields it
    // names.
    const auto with = [](auto change) {
        DiscordRichPresence presence;
        change(presence);
        return presence;
    };
    // Only the set end goes into timestamps, and empty strings count as unset. An image URL
    // without an image is dropped. Buttons skip an empty first entry and omit the join secret,
    // while an unset first button gives no buttons key and lets the secret through. party writes
    // id and privacy but not size, and instance 1 writes true. Quotes, newlines, backslashes and
    // control characters are escaped, while the slash and UTF-8 bytes pass through.
    const Case cases[] = {
        {"end time only", with([](auto& p) { p.end_timestamp = 99; }),
         R"({"type":0,"status_display_type":0,"timestamps":{"end":99},"instance":false})"},
        {"empty texts", with([](auto& p) {
             p.state = "";
             p.details = "";
             p.large_text = "";
         }),
         R"({"type":0,"status_display_type":0,"instance":false})"},
        {"image link without image", with([](auto& p) { p.large_url = "https://example.com"; }),
         R"({"type":0,"status_display_type":0,"instance":false})"},
        {"first button empty", with([](auto& p) {
             p.buttons[0] = {"", "https://a.example"};
             p.buttons[1] = {"B", "https://b.example"};
             p.join_secret = "secret";
         }),
         R"({"type":0,"status_display_type":0,"buttons":[{"label":"B","url":"https://b.example"}],"instance":false})"},
        {"both buttons empty", with([](auto& p) {
             p.buttons[0] = {"", ""};
             p.buttons[1] = {"", ""};
         }),
         R"({"type":0,"status_display_type":0,"buttons":[],"instance":false})"},
        {"first button unset", with([](auto& p) {
             p.buttons[1] = {"B", "https://b.example"};
             p.join_secret = "secret";
         }),
         R"({"type":0,"status_display_type":0,"secrets":{"join":"secret"},"instance":false})"},
        {"party", with([](auto& p) {
             p.party_id = "p";
             p.party_size = 2;
             p.party_privacy = 1;
             p.instance = 1;
         }),
         R"({"type":0,"status_display_type":0,"party":{"id":"p","privacy":1},"instance":true})"},
        {"escapes", with([](auto& p) { p.state = "say \"hi\"\n\\ / \x01 \xc3\xa9"; }),
         "{\"type\":0,\"status_display_type\":0,\"state\":\"say \\\"hi\\\"\\n\\\\ / \\u0001 \xc3\xa9\","
         "\"instance\":false}"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(activity_of(c.presence), c.expected) << c.name;
    }
}

TEST(CommandWriterTest, CutsACommandAtTheCapacity) {
    // A 500-character state makes the whole command longer than 100 bytes.
    const std::string long_state(500, 'a');
    DiscordRichPresence presence;
    presence.state = long_state.c_str();
    const std::string whole = activity_command(1, 42, &presence);

    // Holds 101 marker bytes, but only the first 100 are offered to the writer; byte 100 must
    // still be '#' afterwards.
    std::string cut(100, '#');
    cut.push_back('#');
    const std::size_t written = discord::JsonWriteRichPresenceObj(cut.data(), 100, 1, 42, &presence);
    // When the command does not fit, the writer returns the capacity, and the buffer holds the
    // first 100 bytes of the full command.
    EXPECT_EQ(written, 100u);
    EXPECT_EQ(cut.substr(0, 100), whole.substr(0, 100));
    EXPECT_EQ(cut[100], '#');
}

TEST(CommandWriterTest, WritesHandshakeSubscriptionsAndJoinReplies) {
    char buffer[512];
    const auto text = [&](std::size_t length) { return std::string(buffer, length); };

    // client_id is escaped like any other string, and the handshake carries a version but no
    // nonce.
    EXPECT_EQ(text(discord::JsonWriteHandshakeObj(buffer, sizeof(buffer), 1, "1234\"5")),
              R"({"v":1,"client_id":"1234\"5"})");
    EXPECT_EQ(text(discord::JsonWriteSubscribeCommand(buffer, sizeof(buffer), 3, "ACTIVITY_JOIN")),
              R"({"nonce":"3","cmd":"SUBSCRIBE","evt":"ACTIVITY_JOIN"})");
    EXPECT_EQ(text(discord::JsonWriteUnsubscribeCommand(buffer, sizeof(buffer), 4, "ACTIVITY_SPECTATE")),
              R"({"nonce":"4","cmd":"UNSUBSCRIBE","evt":"ACTIVITY_SPECTATE"})");
    // Reply 1 writes SEND_ACTIVITY_JOIN_INVITE and reply 2 writes CLOSE_ACTIVITY_JOIN_REQUEST,
    // with the nonce placed last in both.
    EXPECT_EQ(text(discord::JsonWriteJoinReply(buffer, sizeof(buffer), "77", 1, 5)),
              R"({"cmd":"SEND_ACTIVITY_JOIN_INVITE","args":{"user_id":"77"},"nonce":"5"})");
    EXPECT_EQ(text(discord::JsonWriteJoinReply(buffer, sizeof(buffer), "77", 2, 6)),
              R"({"cmd":"CLOSE_ACTIVITY_JOIN_REQUEST","args":{"user_id":"77"},"nonce":"6"})");
}

} // namespace
