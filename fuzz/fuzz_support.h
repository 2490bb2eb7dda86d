#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <iostream>
#include <streambuf>
#include <string>
#include <string_view>

// Helpers shared by the libFuzzer targets of this folder.
namespace fuzz {

// The program's log writes to standard error, where thousands of lines a second would drown
// libFuzzer's own report and slow every run down. Their text is still composed, so the code that
// builds log messages is fuzzed too. Call from LLVMFuzzerInitialize.
inline void silence_log() {
    class Discard : public std::streambuf {
    protected:
        int overflow(int character) override { return traits_type::not_eof(character); }
        std::streamsize xsputn(const char*, std::streamsize count) override { return count; }
    };
    static Discard discard;
    std::cerr.rdbuf(&discard);
}

inline std::string_view text_of(const std::uint8_t* data, std::size_t size) {
    return {reinterpret_cast<const char*>(data), size};
}

// Ends the run as a crash that libFuzzer reports with the input, when a property that must hold
// for every input does not.
inline void require(bool holds, const char* what) {
    if (!holds) {
        std::fputs("property violated: ", stderr);
        std::fputs(what, stderr);
        std::fputs("\n", stderr);
        __builtin_trap();
    }
}

} // namespace fuzz
