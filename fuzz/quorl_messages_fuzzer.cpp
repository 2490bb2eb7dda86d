// What the content-proxy server sends: every websocket message is decoded as one ServerMessage, and
// the server's texts end up in the log.

#include <string>

#include "fuzz_support.h"
#include "quorl/log.h"
#include "quorl/messages.pb.h"

namespace {

// A log line built from server text holds no line break or other control character.
void check_log_text(const std::string& text) {
    const std::string escaped = quorl::escape_log_text(text);
    for (const char c : escaped) {
        const auto byte = static_cast<unsigned char>(c);
        fuzz::require(byte >= 0x20 && byte != 0x7f, "escaped log text holds no control character");
    }
    const auto field = quorl::log_field("message", text);
    fuzz::require(field.value.find('\n') == std::string::npos, "a log field stays on its line");
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    fuzz::silence_log();
    quorl::init_logging();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string bytes(fuzz::text_of(data, size));
    quorl::ServerMessage message;
    if (!message.ParseFromString(bytes)) {
        return 0;
    }
    // What decodes encodes again, and the encoding reads back as the same message.
    const std::string encoded = message.SerializeAsString();
    quorl::ServerMessage again;
    fuzz::require(again.ParseFromString(encoded), "an encoded message decodes");
    fuzz::require(again.SerializeAsString() == encoded, "encoding is stable");

    switch (message.data_case()) {
    case quorl::ServerMessage::kHello:
        check_log_text(message.hello().base_url());
        check_log_text(message.hello().client_id());
        for (const auto& type : message.hello().constraints().accepted_content_types()) {
            check_log_text(type);
        }
        break;
    case quorl::ServerMessage::kRequest:
        check_log_text(message.request().path());
        break;
    case quorl::ServerMessage::kRequestClosed:
        check_log_text(message.request_closed().message());
        break;
    case quorl::ServerMessage::kClose:
        check_log_text(message.close().message());
        break;
    default:
        break;
    }
    return 0;
}
