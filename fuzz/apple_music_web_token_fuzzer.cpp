// The Apple Music web player's start page and script come from the network; the script path and the
// token are read out of them.

#include "api/music/apple_music_web_token_source.h"
#include "fuzz_support.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const auto text = fuzz::text_of(data, size);
    if (const auto path = api::music::find_index_script_path(text)) {
        fuzz::require(path->starts_with("/assets/index") && path->ends_with(".js") &&
                          path->find_first_of("\"<> \r\n") == std::string::npos,
                      "a script path is a plain path");
    }
    const auto& header = api::music::web_player_token_header();
    for (const std::string_view wanted : {std::string_view(header), std::string_view("eyJ")}) {
        const auto token = api::music::find_jwt_with_header(text, wanted);
        fuzz::require(token.empty() ||
                          (token.starts_with(wanted) && text.find(token) != std::string_view::npos),
                      "a token is a part of the text that begins with the header");
        try {
            (void)api::music::decode_jwt_payload(token.empty() ? text : token);
        } catch (const std::exception&) {
        }
    }
    return 0;
}
