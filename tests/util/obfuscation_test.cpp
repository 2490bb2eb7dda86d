#include <string>

#include <gtest/gtest.h>

#include "util/obfuscation.h"

namespace {

TEST(Obfuscation, RoundTripsAtBlockBoundaries) {
    // Lengths 0, 1, 7, 8 and 9 sit around the eight-byte key period, and the 13-byte text keeps
    // its embedded NUL through the explicit length.
    for (const std::string& plain :
         {std::string(), std::string("a"), std::string("1234567"), std::string("12345678"),
          std::string("123456789"), std::string("client\0secret", 13)}) {
        const std::string obfuscated = obfuscation_obfuscate_unsafe(plain);
        // Two lowercase hex digits per input byte, whatever the byte.
        EXPECT_EQ(obfuscated.size(), 2 * plain.size());
        EXPECT_EQ(obfuscated.find_first_not_of("0123456789abcdef"), std::string::npos) << obfuscated;
        EXPECT_EQ(obfuscation_deobfuscate_unsafe(obfuscated), plain);
    }
}

TEST(Obfuscation, KeyBytesRunBigEndianAndRepeatEveryEightBytes) {
    // Scrambling zero bytes shows the key itself.
    EXPECT_EQ(obfuscation_obfuscate_unsafe(std::string(9, '\0')), "6c1f3a9be2d47085"
                                                                  "6c");
    // A single byte is scrambled with the key's first byte only.
    EXPECT_EQ(obfuscation_obfuscate_unsafe("A"), "2d");
}

TEST(Obfuscation, HexadecimalCoding) {
    EXPECT_EQ(obfuscation_encode_obfuscated({0x00, 0x0f, 0xa0, 0xff}), "000fa0ff");
    EXPECT_EQ(obfuscation_decode_obfuscated("000fa0ff"), (std::vector<std::uint8_t>{0x00, 0x0f, 0xa0, 0xff}));
    // An odd trailing digit becomes a byte of its own: "c" gives 0x0c.
    EXPECT_EQ(obfuscation_decode_obfuscated("abc"), (std::vector<std::uint8_t>{0xab, 0x0c}));
    // Case is ignored, and each pair is read up to its first non-hex character: "zZ" gives 0x00
    // and "1g" gives 0x01.
    EXPECT_EQ(obfuscation_decode_obfuscated("AbzZ1g"), (std::vector<std::uint8_t>{0xab, 0x00, 0x01}));
    EXPECT_TRUE(obfuscation_decode_obfuscated("").empty());
}

TEST(Obfuscation, SignatureFoldsBigEndianBlocks) {
    constexpr auto S = OBFUSCATION_SIGNATURE_START;
    constexpr auto M = OBFUSCATION_SIGNATURE_MULTIPLIER;
    // Empty input folds no blocks, leaving the start value and the final multiplier XOR.
    EXPECT_EQ(obfuscation_sign_unsafe(""), S ^ M);
    const std::uint64_t first = 0x3132333435363738ULL;  // "12345678"
    const std::uint64_t second = 0x3900000000000000ULL; // "9", padded at its low end
    // "123456789" splits into one full block and one padded block. Each is read big-endian,
    // multiplied by M and XORed into S, then M is XORed in once more.
    EXPECT_EQ(obfuscation_sign_unsafe("123456789"), S ^ (first * M) ^ (second * M) ^ M);
    EXPECT_TRUE(obfuscation_verify_signature_unsafe("123456789", S ^ (first * M) ^ (second * M) ^ M));
    // Changing the last digit changes the padded block, so verification fails.
    EXPECT_FALSE(obfuscation_verify_signature_unsafe("123456780", S ^ (first * M) ^ (second * M) ^ M));
}

} // namespace
