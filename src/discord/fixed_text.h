#pragma once

#include <cstddef>
#include <cstring>

namespace discord {

// Copies a C string into a fixed buffer, cut to fit and always terminated; null copies as empty.
template <std::size_t N>
void copy_text(char (&dest)[N], const char* text) noexcept {
    if (text == nullptr) {
        dest[0] = '\0';
        return;
    }
    std::size_t length = std::strlen(text);
    if (length > N - 1) {
        length = N - 1;
    }
    std::memcpy(dest, text, length);
    dest[length] = '\0';
}

// Whether a possibly null C string equals `expected`.
inline bool equals(const char* text, const char* expected) noexcept {
    return text != nullptr && std::strcmp(text, expected) == 0;
}

} // namespace discord
