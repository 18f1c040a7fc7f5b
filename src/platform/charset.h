#pragma once

#include <string>
#include <string_view>

namespace vanteo::charset {

/// The charset parameter of a Content-Type value, lower-cased; empty when there is none.
std::string from_content_type(std::string_view content_type);

/// Decodes `bytes` in `charset` to UTF-8; undecodable bytes become U+FFFD. An empty or unknown
/// charset is read as UTF-8, so decoding never fails.
std::string to_utf8(std::string_view bytes, std::string_view charset);

/// `bytes` as UTF-8 with every ill-formed sequence replaced by U+FFFD.
std::string repair_utf8(std::string_view bytes);

namespace detail {
/// The system's decoder for charsets other than UTF-8 (iconv, or Windows' code pages);
/// falls back to repair_utf8 for a charset it does not know.
std::string decode(std::string_view bytes, std::string_view charset);
}  // namespace detail

}  // namespace vanteo::charset
