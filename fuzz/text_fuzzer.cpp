// The text helpers, which cut and compare texts that come from players and web services, and encode
// what is signed or logged.

#include <algorithm>
#include <clocale>
#include <cstring>
#include <cwchar>
#include <optional>
#include <stdexcept>
#include <string>

#include <fuzzer/FuzzedDataProvider.h>

#include <QByteArray>

#include "fuzz_support.h"
#include "util/encoding.h"
#include "util/text.h"

namespace {

// The characters of a UTF-8 text, or none when it is no UTF-8 text.
std::optional<std::wstring> decoded(const std::string& text) {
    // mbrtowc follows the locale, which LLVMFuzzerInitialize sets to C.UTF-8, so this decodes
    // UTF-8.
    std::mbstate_t state{};
    std::wstring result;
    for (std::size_t offset = 0; offset < text.size();) {
        wchar_t character = 0;
        const auto length = std::mbrtowc(&character, text.data() + offset, text.size() - offset, &state);
        // -1 marks an invalid sequence and -2 a sequence cut off at the end of the text; either
        // means the text is not UTF-8.
        if (length == static_cast<std::size_t>(-1) || length == static_cast<std::size_t>(-2)) {
            return std::nullopt;
        }
        result += character;
        // A length of 0 means a null character was read, which is one byte, so the offset still
        // moves on.
        offset += length == 0 ? 1 : length;
    }
    return result;
}

void cutting(const std::string& text, std::size_t count, bool ellipsis) {
    std::size_t characters = 0;
    try {
        // Text that strlen_mb cannot count throws std::runtime_error and is judged only by its
        // length in bytes.
        characters = strlen_mb(text);
    } catch (const std::runtime_error&) {
        std::string cut = text;
        util::truncate_ellipsis(cut, count, ellipsis);
        // Text that fits is kept whole; longer text keeps at most count / 2 + 3 bytes, never less
        // than 3 allowed: count 10 on 20 bytes allows 8, count 0 allows 3.
        fuzz::require(cut.size() <=
                          std::max(text.size() <= count ? text.size() : count / 2 + 3, std::size_t{3}),
                      "an undecodable text is cut by bytes");
        return;
    }
    std::string cut = text;
    util::truncate_mb(cut, count);
    // For "héllo" and count 2 the cut is "hé": three bytes, two characters, and a prefix of the
    // text.
    fuzz::require(text.compare(0, cut.size(), cut) == 0, "truncate_mb keeps the start");
    fuzz::require(strlen_mb(cut) == std::min(count, characters),
                  "truncate_mb keeps as many characters as asked");

    cut = text;
    const bool changed = util::truncate_ellipsis(cut, count, ellipsis);
    // Holds with or without the ellipsis, so any ellipsis counts within the n characters.
    fuzz::require(strlen_mb(cut) <= count, "truncate_ellipsis keeps at most n characters");
    fuzz::require(changed == (cut != text), "truncate_ellipsis tells whether it changed the text");
}

void comparing(const std::string& text, const std::string& part) {
    // A part found as it is must also be found ignoring case; the empty text is left out of this
    // check.
    if (text.find(part) != std::string::npos && !text.empty()) {
        fuzz::require(string_contains_insensitive(text, part),
                      "a part found as it is is found ignoring case");
    }
    fuzz::require(string_equals_insensitive(text, text), "a text equals itself");
    // Its result is not checked; the call is made for the bytes it reads.
    string_equals_insensitive(text, part);
}

void encoding(const std::string& bytes) {
    // fromRawData borrows `bytes` without copying, which stays valid until this function returns.
    const auto raw = QByteArray::fromRawData(bytes.data(), static_cast<qsizetype>(bytes.size()));
    const auto standard = util::base64_encode(bytes);
    fuzz::require(QByteArray::fromBase64(QByteArray::fromStdString(standard)) == raw, "Base64 reads back");
    const auto url = util::base64_raw_url_encode(bytes);
    fuzz::require(QByteArray::fromBase64(QByteArray::fromStdString(url), QByteArray::Base64UrlEncoding) ==
                      raw,
                  "URL-safe Base64 reads back");
    // Any text serves as the key, here the URL-safe encoding; the digest length is fixed whatever
    // the input.
    fuzz::require(util::hmac_sha256(bytes, url).size() == 32, "an HMAC-SHA256 has 32 bytes");

    // Code points from the bytes, four at a time.
    std::wstring wide;
    // Bytes after the last full group of four are left out: ten bytes give two characters.
    for (std::size_t i = 0; i + 4 <= bytes.size(); i += 4) {
        std::uint32_t code = 0;
        std::memcpy(&code, bytes.data() + i, 4);
        // The remainder runs up to 0x1107FF, a little past the last code point 0x10FFFF and
        // through the surrogates, so wstring_to_string also meets values it may refuse with
        // std::range_error.
        wide += static_cast<wchar_t>(code % 0x110800);
    }
    try {
        const auto utf8 = wstring_to_string(wide);
        // Anything that wstring_to_string does write must decode back to exactly the same
        // characters.
        fuzz::require(decoded(utf8) == wide, "what wstring_to_string writes is UTF-8 that reads back");
    } catch (const std::range_error&) {
    }
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    fuzz::silence_log();
    // As the application does at start.
    fuzz::require(std::setlocale(LC_ALL, "C.UTF-8") != nullptr, "a UTF-8 locale");
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    FuzzedDataProvider provider(data, size);
    // Counts up to 300 cover zero, short cuts and texts shorter than the count.
    const auto count = provider.ConsumeIntegralInRange<std::size_t>(0, 300);
    const bool ellipsis = provider.ConsumeBool();
    const auto part = provider.ConsumeRandomLengthString(64);
    const auto text = provider.ConsumeRemainingBytesAsString();
    // All three checks are run on the same text, which takes whatever bytes the parameters left.
    cutting(text, count, ellipsis);
    comparing(text, part);
    encoding(text);
    return 0;
}
