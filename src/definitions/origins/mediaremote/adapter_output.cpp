/*
 * Turns one line of the now-playing adapter's JSON output into AdapterData. parse_adapter_output
 * parses with a nesting limit, checks the root keys and their types, then checks the payload:
 * wrong mandatory types reject the line, while wrong optional types only warn. A full message
 * needs the bundle identifier, title and playing keys and builds new data; a diff message patches
 * the previous data in place and returns that same object. The apply helpers copy each field only
 * when its value has the expected type, and artwork arrives as base64 text.
 */
#include "definitions/origins/mediaremote/adapter_output.h"

#include <cmath>
#include <limits>
#include <stdexcept>
#include <string>

#include <QByteArray>

#include "util/logging.h"

using nlohmann::json;

namespace {

// Counts a key whose value is null as present; value_of does not.
bool present(const json& object, std::string_view key) {
    return object.find(key) != object.end();
}

// The value under `key`, when present and not null.
const json* value_of(const json& object, std::string_view key) {
    const auto it = object.find(key);
    return it == object.end() || it->is_null() ? nullptr : &*it;
}

// Numbers include booleans, as the platform's JSON reader has them.
bool is_number(const json& value) {
    return value.is_number() || value.is_boolean();
}

} // namespace

std::vector<std::string_view> mandatoryPayloadKeys() {
    return {kMRABundleIdentifier, kMRATitle, kMRAPlaying};
}

// A null value counts as unset, so {"title": null} fails even though the key exists.
bool allMandatoryPayloadKeysSet(const json& payload) {
    if (!payload.is_object()) {
        return false;
    }
    for (const auto key : mandatoryPayloadKeys()) {
        if (value_of(payload, key) == nullptr) {
            return false;
        }
    }
    return true;
}

// Neither the playing state nor any timing, artwork or MIME key is among these.
std::vector<std::string_view> identifyingPayloadKeys() {
    return {kMRABundleIdentifier, kMRATitle, kMRAArtist, kMRAAlbum};
}

namespace definitions::origins::mediaremote::detail {

namespace {

// Artwork text longer than this many characters is cut in log messages.
constexpr std::size_t described_artwork_characters = 16;
// Adapter lines nest two levels deep. Copying and printing a document recurse once per level, so a
// line that nests deeper than this is refused while it is parsed.
constexpr int max_nesting = 32;

// Expects a number or boolean: 0, 0.0 and false are false; 0.5 and -1 are true.
bool truthy(const json& value) {
    if (value.is_boolean()) {
        return value.get<bool>();
    }
    if (value.is_number_float()) {
        return value.get<double>() != 0;
    }
    if (value.is_number_unsigned()) {
        return value.get<std::uint64_t>() != 0;
    }
    return value.get<std::int64_t>() != 0;
}

// The number's integral value, fractions truncated, out-of-range values at the nearest limit.
std::int64_t integral(const json& value) {
    // Examples: 2.9 gives 2 and -2.9 gives -2; 1e30 and +infinity give the maximum; NaN gives 0;
    // an unsigned value above the signed maximum gives the maximum.
    if (value.is_boolean()) {
        return value.get<bool>() ? 1 : 0;
    }
    if (value.is_number_unsigned()) {
        const auto number = value.get<std::uint64_t>();
        return number > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())
                   ? std::numeric_limits<std::int64_t>::max()
                   : static_cast<std::int64_t>(number);
    }
    if (value.is_number_float()) {
        const auto number = value.get<double>();
        if (std::isnan(number)) {
            return 0;
        }
        // This literal rounds to 2^63 as a double, so the comparison catches exactly the values
        // that would overflow the cast.
        if (number >= 9223372036854775807.0) {
            return std::numeric_limits<std::int64_t>::max();
        }
        if (number <= -9223372036854775807.0) {
            return std::numeric_limits<std::int64_t>::min();
        }
        return static_cast<std::int64_t>(number);
    }
    return value.get<std::int64_t>();
}

// Standard alphabet with padding, nothing else allowed; none for a text that does not decode.
std::optional<std::vector<std::uint8_t>> decode_base64(const std::string& text) {
    // fromRawData wraps the text without copying it, and the abort flag makes any character
    // outside the alphabet fail the whole decode.
    const auto result = QByteArray::fromBase64Encoding(
        QByteArray::fromRawData(text.data(), static_cast<qsizetype>(text.size())),
        QByteArray::Base64Encoding | QByteArray::AbortOnBase64DecodingErrors);
    if (!result) {
        return std::nullopt;
    }
    return std::vector<std::uint8_t>(result.decoded.begin(), result.decoded.end());
}

// The byte length of the first `count` characters of UTF-8 `text`, and the number of characters after
// them.
std::pair<std::size_t, std::size_t> split_characters(const std::string& text, std::size_t count) {
    std::size_t characters = 0;
    std::size_t cut = text.size();
    for (std::size_t i = 0; i < text.size(); ++i) {
        // UTF-8 continuation bytes (10xxxxxx) are skipped, so a multi-byte character is counted
        // once, at its first byte.
        if ((static_cast<unsigned char>(text[i]) & 0xC0) == 0x80) {
            continue;
        }
        // Example: "héllo" with count 2 sets the cut at byte 3, where the first "l" starts, and
        // leaves 3 characters after it. A text of at most `count` characters keeps cut at its size
        // and 0 after it.
        if (characters == count) {
            cut = i;
        }
        ++characters;
    }
    return {cut, characters > count ? characters - count : 0};
}

// The payload for log messages, with long artwork shortened.
std::string describe(const json& payload, std::string_view line) {
    try {
        // Works on a copy so the caller's payload keeps its full artwork.
        auto copy = payload;
        const auto artwork = copy.find(kMRAArtworkData);
        if (artwork != copy.end() && artwork->is_string()) {
            const auto& text = artwork->get_ref<const std::string&>();
            const auto [cut, more] = split_characters(text, described_artwork_characters);
            if (more > 0) {
                *artwork = text.substr(0, cut) + "...<" + std::to_string(more) + " more bytes>...";
            }
        }
        return copy.dump();
    } catch (const json::exception&) {
        return std::string(line);
    }
}

// Types are checked only for keys that are present, so a diff may leave them out. A present null
// fails, because null is neither a string nor a number.
bool has_mandatory_types(const json& payload) {
    const auto wrong = [&](std::string_view key, bool (*expected)(const json&)) {
        const auto it = payload.find(key);
        return it != payload.end() && !expected(*it);
    };
    return !wrong(kMRABundleIdentifier, [](const json& v) { return v.is_string(); }) &&
           !wrong(kMRAPlaying, is_number) && !wrong(kMRATitle, [](const json& v) { return v.is_string(); });
}

// A mismatch here only leads to a warning; apply skips that key because it checks the type again.
bool has_optional_types(const json& payload) {
    const auto wrong = [&](std::string_view key, bool (*expected)(const json&)) {
        const auto it = payload.find(key);
        return it != payload.end() && !expected(*it);
    };
    const auto is_string = [](const json& v) { return v.is_string(); };
    return !wrong(kMRAArtist, is_string) && !wrong(kMRAAlbum, is_string) &&
           !wrong(kMRADurationMicros, is_number) && !wrong(kMRAElapsedTimeMicros, is_number) &&
           !wrong(kMRATimestampEpochMicros, is_number) && !wrong(kMRAArtworkMimeType, is_string) &&
           !wrong(kMRAArtworkData, is_string);
}

// A missing, null or mistyped value leaves the field as it was, so a diff cannot clear a field by
// sending null.
void apply_text(const json& payload, std::string_view key, std::optional<std::string>& field) {
    if (const auto* value = value_of(payload, key); value != nullptr && value->is_string()) {
        field = value->get<std::string>();
    }
}

void apply_number(const json& payload, std::string_view key, std::optional<std::int64_t>& field) {
    if (const auto* value = value_of(payload, key); value != nullptr && is_number(*value)) {
        field = integral(*value);
    }
}

// Artwork text that does not decode stores an empty vector, which replaces any earlier artwork in
// a diff.
void apply(const json& payload, AdapterData& data) {
    if (const auto* value = value_of(payload, kMRABundleIdentifier); value != nullptr && value->is_string()) {
        data.bundle_identifier = value->get<std::string>();
    }
    if (const auto* value = value_of(payload, kMRAPlaying); value != nullptr && is_number(*value)) {
        data.playing = truthy(*value);
    }
    apply_text(payload, kMRATitle, data.title);
    apply_text(payload, kMRAArtist, data.artist);
    apply_text(payload, kMRAAlbum, data.album);
    apply_number(payload, kMRADurationMicros, data.duration);
    apply_number(payload, kMRAElapsedTimeMicros, data.elapsed_time);
    apply_number(payload, kMRATimestampEpochMicros, data.timestamp);
    apply_text(payload, kMRAArtworkMimeType, data.artwork_mime_type);
    if (const auto* value = value_of(payload, kMRAArtworkData); value != nullptr && value->is_string()) {
        data.artwork_data =
            decode_base64(value->get_ref<const std::string&>()).value_or(std::vector<std::uint8_t>());
    }
}

} // namespace

std::shared_ptr<AdapterData> parse_adapter_output(std::string_view line,
                                                  const std::shared_ptr<AdapterData>& previous) {
    json root;
    try {
        // The callback throws when an object or array opens at depth 32 or deeper; the catch below
        // turns that into a logged rejection.
        root = json::parse(line, [](int depth, json::parse_event_t event, json&) {
            if (depth >= max_nesting &&
                (event == json::parse_event_t::object_start || event == json::parse_event_t::array_start)) {
                throw std::invalid_argument("the text nests deeper than " + std::to_string(max_nesting) +
                                            " levels");
            }
            return true;
        });
    } catch (const std::exception& e) {
        // Every error of the JSON library counts, numbers out of range included.
        logging::error() << "MediaRemoteAdapter: Failed to parse adapter output: "
                         << logging::quoted(e.what());
        return nullptr;
    }
    // Arrays get their own message so scalar output and a wrong container kind are logged apart.
    if (!root.is_object() && !root.is_array()) {
        logging::error()
            << "MediaRemoteAdapter: Failed to parse adapter output: the text is not an object or an array";
        return nullptr;
    }
    if (!root.is_object()) {
        logging::error() << "MediaRemoteAdapter: Adapter output is not a dictionary";
        return nullptr;
    }
    // present() accepts a null value, but a null then fails the type check below.
    if (!present(root, "type") || !present(root, "diff") || !present(root, "payload")) {
        logging::error() << "MediaRemoteAdapter: Adapter output is missing a required root key";
        return nullptr;
    }
    const auto& type = root["type"];
    const auto& diff = root["diff"];
    const auto& payload = root["payload"];
    // `diff` may be a boolean or any number; a non-zero number counts as a diff.
    if (!type.is_string() || !is_number(diff) || !payload.is_object()) {
        logging::error() << "MediaRemoteAdapter: Adapter output has bad root key data types";
        return nullptr;
    }
    if (type.get_ref<const std::string&>() != "data") {
        logging::error() << "MediaRemoteAdapter: Unexpected adapter output type: "
                         << logging::quoted(type.get_ref<const std::string&>());
        return nullptr;
    }
    if (!has_mandatory_types(payload)) {
        logging::error() << "MediaRemoteAdapter: Adapter output payload has bad mandatory key data types: "
                         << logging::quoted(describe(payload, line));
        return nullptr;
    }
    if (!has_optional_types(payload)) {
        logging::warning() << "MediaRemoteAdapter: Adapter output payload has bad key data types: "
                           << logging::quoted(describe(payload, line));
    }

    // The previous object is changed in place and returned, so everyone who holds it sees the
    // update.
    if (truthy(diff)) {
        if (previous == nullptr) {
            logging::error() << "MediaRemoteAdapter: Got a diff without previous data";
            return nullptr;
        }
        apply(payload, *previous);
        return previous;
    }
    // The types were checked above, so a present mandatory key here is non-null and has the right
    // type, and apply sets all three.
    if (!present(payload, kMRABundleIdentifier) || !present(payload, kMRAPlaying) ||
        !present(payload, kMRATitle)) {
        logging::error() << "MediaRemoteAdapter: Adapter output payload has missing keys: "
                         << logging::quoted(describe(payload, line));
        return nullptr;
    }
    // Fields missing from the payload keep the values a newly built AdapterData has.
    auto data = std::make_shared<AdapterData>();
    apply(payload, *data);
    return data;
}

} // namespace definitions::origins::mediaremote::detail
