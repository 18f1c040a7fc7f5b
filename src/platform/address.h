#pragma once

#include <string>
#include <string_view>

// Web addresses as the HTTP client reads and sends them.
namespace vanteo::http {

/// The address begins with http:// or https://, the scheme in either case.
bool is_web_address(std::string_view address);

/// Percent-encodes everything but RFC 3986's unreserved characters, for use as one query value.
std::string encode_query_value(std::string_view text);

/// The address as the client sends it in its ordinary mode: fragment dropped, characters that an
/// address may not carry percent-encoded, existing escapes in upper case.
std::string normalise_address(std::string_view address);

/// The address as a request of the strict kind sends it: as written, but refused (throws Error) when it
/// holds a space, a control or a non-ASCII character.
std::string strict_address(std::string_view address);

}  // namespace vanteo::http
