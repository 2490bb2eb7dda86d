#pragma once

#include <cstdint>
#include <string>
#include <vector>

// A reversible scrambling of short texts and a keyed 64-bit signature. Neither is encryption: the
// key is part of the program, so they only keep values from being read off at a glance.
//
// Texts are taken in blocks of 8 bytes, each read as a big-endian 64-bit number; a shorter last
// block is padded with zero bytes at its low end.

inline constexpr std::uint64_t OBFUSCATION_KEY = 0x6c1f3a9be2d47085ULL;
inline constexpr std::uint64_t OBFUSCATION_SIGNATURE_START = 0x2f8e5d31c4a6b907ULL;
inline constexpr std::uint64_t OBFUSCATION_SIGNATURE_MULTIPLIER = 0x9e3779b97f4a7c15ULL;

// Two lower-case hexadecimal digits per byte.
std::string obfuscation_encode_obfuscated(const std::vector<std::uint8_t>& bytes);
// Two characters per byte from the start (a last single character is a byte of its own); each piece
// is read for its leading hexadecimal digits, none giving 0. Never fails.
std::vector<std::uint8_t> obfuscation_decode_obfuscated(const std::string& text);

// Plain text to its hexadecimal scrambled form, twice as long, and back.
std::string obfuscation_obfuscate_unsafe(const std::string& plain);
std::string obfuscation_deobfuscate_unsafe(const std::string& obfuscated);

std::uint64_t obfuscation_sign_unsafe(const std::string& text);
bool obfuscation_verify_signature_unsafe(const std::string& text, std::uint64_t signature);
