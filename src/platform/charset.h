#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace vanteo::charset {

/// The charset parameter of a Content-Type value, lower-cased; empty when there is none.
std::string from_content_type(std::string_view content_type);

/// Decodes `bytes` in `charset` (lower case, as from_content_type() gives it) to UTF-8. A byte that
/// cannot be decoded becomes U+FFFD and decoding goes on with the next one, so this never fails.
/// A charset that is empty or not one of the known names is read as UTF-8. Every system knows the
/// same names; the legacy ones are decoded by the system's own tables.
std::string to_utf8(std::string_view bytes, std::string_view charset);

namespace detail {

/// A legacy charset as each system names it.
struct Legacy {
    const char* iconv_name;
    unsigned code_page;
    unsigned fallback_page;   // where `code_page` is not installed (Wine has no GB18030); 0: none
};

/// `bytes` decoded by the system (iconv, or Windows' code pages), every undecodable byte as U+FFFD.
/// Nothing when the system cannot decode the charset at all.
std::optional<std::string> decode(std::string_view bytes, const Legacy& charset);

}  // namespace detail
}  // namespace vanteo::charset
