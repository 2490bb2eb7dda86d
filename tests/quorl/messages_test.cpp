/*
 * Pins down the wire behaviour of the generated quorl protobuf messages: that choosing a member or
 * setting an optional field is recorded even when every value is a default, that server messages
 * keep fields this schema does not know through a decode and re-encode, and that malformed bytes
 * fail to parse.
 */
#include <gmock/gmock.h>

#include "quorl/messages.pb.h"

namespace {

using quorl::ClientMessage;
using quorl::ServerMessage;

TEST(QuorlMessages, AnAllDefaultMemberStillEncodesItsTag) {
    ClientMessage message;
    // Choosing the member is itself recorded, so the encoding is not empty even though the request
    // id holds its default.
    message.mutable_empty_response()->set_request_id(0);
    EXPECT_EQ(message.SerializeAsString(), std::string("\x0a\x00", 2));
}

TEST(QuorlMessages, OptionalHeaderFieldsAreWrittenOnlyWhenPresent) {
    quorl::ContentHeader header;
    header.set_request_id(3);
    const std::string without = header.SerializeAsString();
    // Setting fields to their defaults still marks them present, so they are written and has_
    // reports them after decoding.
    header.set_max_cache_duration(0);
    header.set_filename("");
    const std::string with = header.SerializeAsString();
    // Field 4 (varint 0) and field 5 (empty text) follow the request id.
    EXPECT_EQ(with, without + std::string("\x20\x00\x2a\x00", 4));

    quorl::ContentHeader decoded;
    ASSERT_TRUE(decoded.ParseFromString(with));
    EXPECT_TRUE(decoded.has_max_cache_duration());
    EXPECT_TRUE(decoded.has_filename());
    // ParseFromString clears the message first, so the presence marks from the earlier parse do
    // not carry over.
    ASSERT_TRUE(decoded.ParseFromString(without));
    EXPECT_FALSE(decoded.has_max_cache_duration());
    EXPECT_FALSE(decoded.has_filename());
}

TEST(QuorlMessages, ServerMessagesRoundTripAndKeepUnknownFields) {
    ServerMessage hello;
    hello.mutable_hello()->set_client_id("c");
    // The secret holds a zero byte, so it only round-trips because the field is kept as bytes
    // rather than as C text.
    hello.mutable_hello()->set_connection_secret(std::string("\x00\xff", 2));
    hello.mutable_hello()->mutable_constraints()->set_chunk_size(512);
    hello.mutable_hello()->mutable_constraints()->add_accepted_content_types("image/png");
    // An unknown field 9 (varint 1) inside the Hello.
    const std::string hello_bytes = hello.hello().SerializeAsString() + std::string("\x48\x01", 2);
    // The length goes out as a single byte, which is a valid varint only while the Hello encodes
    // in fewer than 128 bytes.
    const std::string bytes = std::string("\x0a", 1) + static_cast<char>(hello_bytes.size()) + hello_bytes;

    ServerMessage decoded;
    ASSERT_TRUE(decoded.ParseFromString(bytes));
    ASSERT_EQ(decoded.data_case(), ServerMessage::kHello);
    EXPECT_EQ(decoded.hello().constraints().chunk_size(), 512u);
    EXPECT_EQ(decoded.hello().connection_secret(), std::string("\x00\xff", 2));
    EXPECT_TRUE(decoded.hello().has_constraints());
    EXPECT_EQ(decoded.hello().SerializeAsString(), hello_bytes) << "unknown fields are kept";
}

TEST(QuorlMessages, UnknownMembersAndReasonsDecodeMalformedBytesDoNot) {
    ServerMessage message;
    // Field 6 of the envelope is no member this schema knows.
    ASSERT_TRUE(message.ParseFromString(std::string("\x32\x00", 2)));
    EXPECT_EQ(message.data_case(), ServerMessage::DATA_NOT_SET);

    // A Close with reason 42.
    ASSERT_TRUE(message.ParseFromString(std::string("\x2a\x02\x08\x2a", 4)));
    ASSERT_EQ(message.data_case(), ServerMessage::kClose);
    EXPECT_EQ(static_cast<int>(message.close().reason()), 42);

    // Each input must make parsing fail; the reused message's earlier contents play no part since
    // parsing clears it.
    for (const std::string& bad : {std::string("\x0a\x05\x01", 3), std::string("\xff\xff\xff", 3),
                                   // a Request whose path is not UTF-8
                                   std::string("\x12\x03\x1a\x01\xff", 5)}) {
        EXPECT_FALSE(message.ParseFromString(bad));
    }
}

} // namespace
