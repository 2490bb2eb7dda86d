/*
 * Percent-encodes and decodes URL components, reads ISO-8601 durations into seconds and checks
 * https URLs. Each function works byte by byte on a string_view and builds its result in a single
 * pass. The two local helpers give the encoder its unreserved byte class and the decoder its hex
 * digit values.
 */
#include "api/util.h"

#include <array>
#include <limits>

namespace api::util {

namespace {

bool is_unreserved(unsigned char c) {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' ||
           c == '.' || c == '_' || c == '~';
}

int hex_value(char c) {
    if (c >= '0' && c <= '9') {
        return c - '0';
    }
    if (c >= 'a' && c <= 'f') {
        return c - 'a' + 10;
    }
    if (c >= 'A' && c <= 'F') {
        return c - 'A' + 10;
    }
    return -1;
}

} // namespace

std::string encode_url_component(std::string_view text) {
    static constexpr std::array<char, 16> digits = {'0', '1', '2', '3', '4', '5', '6', '7',
                                                    '8', '9', 'A', 'B', 'C', 'D', 'E', 'F'};
    std::string result;
    result.reserve(text.size());
    for (const char ch : text) {
        const auto c = static_cast<unsigned char>(ch);
        if (is_unreserved(c)) {
            result.push_back(ch);
        } else {
            result.push_back('%');
            // Each byte is split into two nibbles: a space (0x20) becomes %20, and the byte 0xE9
            // becomes %E9.
            result.push_back(digits[c >> 4]);
            result.push_back(digits[c & 0x0F]);
        }
    }
    return result;
}

std::string decode_url_component(std::string_view text) {
    std::string result;
    result.reserve(text.size());
    for (std::size_t i = 0; i < text.size(); ++i) {
        // i + 2 < size makes sure both digits exist: in "a%2" the "%" is copied as it is.
        if (text[i] == '%' && i + 2 < text.size()) {
            const int high = hex_value(text[i + 1]);
            const int low = hex_value(text[i + 2]);
            if (high >= 0 && low >= 0) {
                result.push_back(static_cast<char>(high * 16 + low));
                // Decoded bytes are not scanned again, so "%2541" yields "%41", not "A".
                i += 2;
                continue;
            }
        }
        result.push_back(text[i]);
    }
    return result;
}

std::optional<std::int64_t> decode_iso8601_duration(std::string_view text) {
    // Units in the order in which they may appear; each may follow only units of a lower rank.
    enum Rank { None, Years, Months, Days, Hours, Minutes, Seconds };
    if (text.empty() || text.front() != 'P') {
        return std::nullopt;
    }
    std::int64_t total = 0;
    std::int64_t number = 0;
    bool time_part = false;
    Rank last = None;
    constexpr auto max = std::numeric_limits<std::int64_t>::max();
    // Accepts a unit only if its rank is above the last one's and number × seconds_per_unit still
    // fits beside total; then it resets number for the next unit.
    const auto add = [&](Rank rank, std::int64_t seconds_per_unit) {
        if (rank <= last || number > (max - total) / seconds_per_unit) {
            return false;
        }
        total += number * seconds_per_unit;
        number = 0;
        last = rank;
        return true;
    };
    for (const char c : text.substr(1)) {
        bool ok = true;
        if (c >= '0' && c <= '9') {
            // Checks for overflow before the multiplication by ten.
            if (number > (max - (c - '0')) / 10) {
                return std::nullopt;
            }
            number = number * 10 + (c - '0');
            continue;
        }
        switch (c) {
        case 'Y':
            // A year counts as 365 days (31536000 s), a month as 31 days (2678400 s).
            ok = add(Years, 31536000);
            break;
        case 'M':
            // "M" means minutes after "T" and months before it: "P1M" gives 2678400, "PT1M" gives
            // 60.
            ok = time_part ? add(Minutes, 60) : add(Months, 2678400);
            break;
        case 'D':
            ok = add(Days, 86400);
            break;
        case 'T':
            // A second "T" fails; "T" sets no rank, so "PT" on its own gives 0.
            ok = !time_part;
            time_part = true;
            break;
        case 'H':
            // "H" and "S" are valid only after "T". For "PT3M25S" the function adds 180 and then
            // 25, giving 205.
            ok = time_part && add(Hours, 3600);
            break;
        case 'S':
            ok = time_part && add(Seconds, 1);
            break;
        default:
            ok = false;
            break;
        }
        if (!ok) {
            return std::nullopt;
        }
    }
    return total;
}

bool is_https_url(std::string_view url) {
    constexpr std::string_view scheme = "https://";
    if (url.size() <= scheme.size()) {
        return false;
    }
    for (std::size_t i = 0; i < scheme.size(); ++i) {
        const char c = url[i];
        const char lower = (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
        if (lower != scheme[i]) {
            return false;
        }
    }
    const char first_of_host = url[scheme.size()];
    if (first_of_host == '/' || first_of_host == '?' || first_of_host == '#') {
        return false;
    }
    // Checks the whole string, scheme included, for bytes up to the space and for DEL; bytes above
    // 0x7F pass.
    for (const char ch : url) {
        const auto c = static_cast<unsigned char>(ch);
        if (c <= 0x20 || c == 0x7F) {
            return false;
        }
    }
    return true;
}

} // namespace api::util
