/*
 * The string functions rest on the single-character lower(), so bytes outside A to Z, those of
 * UTF-8 sequences included, are copied and compared unchanged.
 */
#pragma once

#include <algorithm>
#include <string>
#include <string_view>
#include <type_traits>

// Case rules of the protocols and names the program reads: ASCII letters only, whatever the locale.
namespace vanteo::ascii {

template <typename Char, std::enable_if_t<std::is_integral_v<Char>, int> = 0>
constexpr Char lower(Char c) {
    // 'G' is 'A' + 6 and becomes 'a' + 6, 'g'.
    return c >= Char('A') && c <= Char('Z') ? static_cast<Char>(c - Char('A') + Char('a')) : c;
}

inline std::string lower(std::string_view text) {
    std::string out(text);
    std::transform(out.begin(), out.end(), out.begin(), [](char c) { return lower(c); });
    return out;
}

inline bool equal_nocase(std::string_view a, std::string_view b) {
    // Sizes go first: std::equal reads b for as long as a lasts.
    return a.size() == b.size() &&
           std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) { return lower(x) == lower(y); });
}

inline bool starts_with_nocase(std::string_view text, std::string_view prefix) {
    return text.size() >= prefix.size() && equal_nocase(text.substr(0, prefix.size()), prefix);
}

}  // namespace vanteo::ascii
