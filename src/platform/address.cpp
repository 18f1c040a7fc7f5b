#include "platform/address.h"

#include "platform/ascii.h"
#include "platform/http.h"

#include <cctype>

namespace vanteo::http {
namespace {

bool is_hex(char c) { return std::isxdigit(static_cast<unsigned char>(c)) != 0; }
char upper_hex(char c) { return c >= 'a' && c <= 'f' ? static_cast<char>(c - 'a' + 'A') : c; }

// The characters that may stand in an address unescaped (RFC 3986's unreserved and reserved).
bool allowed_in_address(unsigned char c) {
    if (std::isalnum(c)) return true;
    static constexpr std::string_view kOthers = "-._~:/?#[]@!$&'()*+,;=";
    return kOthers.find(static_cast<char>(c)) != std::string_view::npos;
}

void append_escape(std::string& out, unsigned char c) {
    static constexpr char kHex[] = "0123456789ABCDEF";
    out += '%';
    out += kHex[c >> 4];
    out += kHex[c & 0x0F];
}

}  // namespace

bool is_web_address(std::string_view address) {
    return ascii::starts_with_nocase(address, "http://") || ascii::starts_with_nocase(address, "https://");
}

std::string encode_query_value(std::string_view text) {
    std::string out;
    out.reserve(text.size() * 3);
    for (const unsigned char c : text) {
        if (std::isalnum(c) || c == '-' || c == '.' || c == '_' || c == '~')
            out += static_cast<char>(c);
        else
            append_escape(out, c);
    }
    return out;
}

std::string normalise_address(std::string_view address) {
    address = address.substr(0, address.find('#'));
    std::string out;
    out.reserve(address.size());
    for (size_t i = 0; i < address.size(); ++i) {
        const auto c = static_cast<unsigned char>(address[i]);
        if (c == '%' && i + 2 < address.size() && is_hex(address[i + 1]) && is_hex(address[i + 2])) {
            out += '%';
            out += upper_hex(address[i + 1]);
            out += upper_hex(address[i + 2]);
            i += 2;
        } else if (allowed_in_address(c)) {
            out += static_cast<char>(c);
        } else {
            append_escape(out, c);
        }
    }
    return out;
}

std::string strict_address(std::string_view address) {
    for (const unsigned char c : address)
        if (c <= 0x20 || c >= 0x7F)
            throw Error("address holds a space, a control or a non-ASCII character: " + std::string(address));
    return std::string(address);
}

}  // namespace vanteo::http
