#include "util/obfuscation.h"

#include <iomanip>
#include <sstream>

namespace {

// Byte j of the output is byte j of the input XOR byte (j mod 8) of the key, counted from its
// most significant end; that equals XOR-ing zero-padded big-endian blocks and dropping the padding.
std::vector<std::uint8_t> scramble(std::vector<std::uint8_t> bytes) {
    for (std::size_t j = 0; j < bytes.size(); ++j) {
        // Byte 0 takes shift 56, the key's top byte, and byte 7 takes shift 0, its bottom byte;
        // byte 8 starts again at shift 56.
        const unsigned shift = 8 * (7 - static_cast<unsigned>(j % 8));
        bytes[j] ^= static_cast<std::uint8_t>(OBFUSCATION_KEY >> shift);
    }
    return bytes;
}

} // namespace

std::string obfuscation_encode_obfuscated(const std::vector<std::uint8_t>& bytes) {
    std::ostringstream out;
    out << std::hex << std::setfill('0');
    for (const std::uint8_t byte : bytes) {
        out << std::setw(2) << static_cast<int>(byte);
    }
    return out.str();
}

std::vector<std::uint8_t> obfuscation_decode_obfuscated(const std::string& text) {
    std::vector<std::uint8_t> bytes;
    // Rounds up, so a 5-character text reserves 3 bytes.
    bytes.reserve((text.size() + 1) / 2);
    for (std::size_t i = 0; i < text.size(); i += 2) {
        std::istringstream in(text.substr(i, 2));
        int value = 0;
        in >> std::hex >> value;
        // A piece with no leading hexadecimal digit leaves value at 0; "abc" gives 0xab, then 0x0c
        // for the lone "c".
        bytes.push_back(static_cast<std::uint8_t>(value & 0xff));
    }
    return bytes;
}

std::string obfuscation_obfuscate_unsafe(const std::string& plain) {
    return obfuscation_encode_obfuscated(scramble(std::vector<std::uint8_t>(plain.begin(), plain.end())));
}

std::string obfuscation_deobfuscate_unsafe(const std::string& obfuscated) {
    const auto bytes = scramble(obfuscation_decode_obfuscated(obfuscated));
    return std::string(bytes.begin(), bytes.end());
}

std::uint64_t obfuscation_sign_unsafe(const std::string& text) {
    std::uint64_t h = OBFUSCATION_SIGNATURE_START;
    for (std::size_t start = 0; start < text.size(); start += 8) {
        std::uint64_t block = 0;
        for (std::size_t i = 0; i < 8; ++i) {
            block <<= 8;
            if (start + i < text.size()) {
                // Bytes past the end stay zero after the shift, which is the zero padding at the
                // block's low end.
                block |= static_cast<unsigned char>(text[start + i]);
            }
        }
        h ^= block * OBFUSCATION_SIGNATURE_MULTIPLIER;
    }
    // An empty text skips the loop, so its signature is the start value XOR the multiplier.
    return h ^ OBFUSCATION_SIGNATURE_MULTIPLIER;
}

bool obfuscation_verify_signature_unsafe(const std::string& text, std::uint64_t signature) {
    return obfuscation_sign_unsafe(text) == signature;
}
