#pragma once

#include <cstdint>

// The activity as the IPC client writes it. Texts are zero-terminated UTF-8 that the record does
// not own; null or empty texts are left out of the command. Zero times mean "none".
struct DiscordRichPresence {
    struct Button {
        const char* label = nullptr;
        const char* url = nullptr;
    };

    std::int32_t type = 0;
    std::int32_t status_display_type = 0;
    const char* state = nullptr;
    const char* state_url = nullptr;
    const char* details = nullptr;
    const char* details_url = nullptr;
    std::int64_t start_timestamp = 0; // seconds since the epoch
    std::int64_t end_timestamp = 0;   // seconds since the epoch
    const char* large_image = nullptr;
    const char* large_text = nullptr;
    const char* large_url = nullptr;
    const char* small_image = nullptr;
    const char* small_text = nullptr;
    const char* small_url = nullptr;
    const char* party_id = nullptr;
    std::int32_t party_size = 0;
    std::int32_t party_max = 0;
    std::int32_t party_privacy = 0;
    const char* match_secret = nullptr;
    const char* join_secret = nullptr;
    const char* spectate_secret = nullptr;
    std::int8_t instance = 0;
    Button buttons[2] = {};
};
