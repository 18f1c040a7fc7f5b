#pragma once

#include <cstddef>
#include <cstdio>
#include <cstdlib>
#include <string_view>

namespace vanteo::fuzz {

/// Stops the run as a crash, so that libFuzzer keeps the input, when an invariant does not hold.
inline void check(bool holds, const char* invariant) {
    if (holds) return;
    std::fprintf(stderr, "invariant broken: %s\n", invariant);
    std::abort();
}

/// Length of the well-formed UTF-8 sequence at `at`, 0 when it is ill-formed. Written apart from
/// the program's own decoders, so that it can judge them.
inline std::size_t utf8_length(std::string_view s, std::size_t at) {
    const auto byte = [&](std::size_t i) { return static_cast<unsigned char>(s[i]); };
    const unsigned char b = byte(at);
    std::size_t length;
    char32_t c;
    if (b < 0x80) return 1;
    if (b >> 5 == 0x6) length = 2, c = b & 0x1F;
    else if (b >> 4 == 0xE) length = 3, c = b & 0x0F;
    else if (b >> 3 == 0x1E) length = 4, c = b & 0x07;
    else return 0;
    if (at + length > s.size()) return 0;
    for (std::size_t i = 1; i < length; ++i) {
        if (byte(at + i) >> 6 != 0x2) return 0;
        c = c << 6 | (byte(at + i) & 0x3F);
    }
    static constexpr char32_t kLeast[] = {0, 0, 0x80, 0x800, 0x10000};
    if (c < kLeast[length] || c > 0x10FFFF || (c >= 0xD800 && c <= 0xDFFF)) return 0;
    return length;
}

inline bool is_utf8(std::string_view s) {
    for (std::size_t at = 0; at < s.size();) {
        const std::size_t length = utf8_length(s, at);
        if (length == 0) return false;
        at += length;
    }
    return true;
}

}  // namespace vanteo::fuzz
