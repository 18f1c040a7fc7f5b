#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace vanteo::utf8 {

inline constexpr char32_t kReplacement = 0xFFFD;

/// The code point at `at`, moving `at` past it. An ill-formed sequence (overlong forms, surrogates
/// and values past U+10FFFF included) yields U+FFFD for its first byte alone.
char32_t next(std::string_view text, std::size_t& at);

/// Appends `c` encoded as UTF-8.
void append(std::string& out, char32_t c);

/// `bytes` with every ill-formed sequence replaced by U+FFFD, byte by byte as next() reads them.
std::string repair(std::string_view bytes);

}  // namespace vanteo::utf8
