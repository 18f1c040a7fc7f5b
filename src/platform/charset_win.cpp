#include "platform/charset.h"

#include "platform/wide_win.h"

#include <algorithm>

namespace vanteo::charset::detail {
namespace {

using platform::decode_strict;
using platform::utf8_from;

// Bytes of the sequence that starts at `at`, as the code page's lead bytes tell; whether they
// form a valid character is for the system to say.
std::size_t sequence_length(UINT page, const CPINFO& info, std::string_view bytes, std::size_t at) {
    const auto byte = [&](std::size_t i) { return static_cast<unsigned char>(bytes[i]); };
    const unsigned char lead = byte(at);
    std::size_t length = 1;
    if (page == 54936) {
        if (lead >= 0x81 && lead <= 0xFE)
            length = at + 1 < bytes.size() && byte(at + 1) >= 0x30 && byte(at + 1) <= 0x39 ? 4 : 2;
    } else if (page == 20932) {
        length = lead == 0x8F ? 3 : (lead == 0x8E || (lead >= 0xA1 && lead <= 0xFE)) ? 2 : 1;
    } else if (info.MaxCharSize > 1 && IsDBCSLeadByteEx(page, lead)) {
        length = 2;
    }
    return std::min(length, bytes.size() - at);
}

// One U+FFFD for the first byte of each sequence that does not decode, and on with the next
// byte, as iconv is used elsewhere.
void repair(UINT page, const CPINFO& info, std::string_view piece, std::wstring& out) {
    for (std::size_t at = 0; at < piece.size();) {
        const std::size_t length = sequence_length(page, info, piece, at);
        if (const auto one = decode_strict(page, piece.substr(at, length))) {
            out += *one;
            at += length;
        } else {
            out += L'\xFFFD';
            ++at;
        }
    }
}

}  // namespace

std::optional<std::string> decode(std::string_view bytes, const Legacy& charset) {
    UINT page = charset.code_page;
    if (!IsValidCodePage(page)) {
        if (!charset.fallback_page || !IsValidCodePage(charset.fallback_page)) return std::nullopt;
        page = charset.fallback_page;
    }
    CPINFO info{};
    if (!GetCPInfo(page, &info)) return std::nullopt;

    // Pieces that end at a sequence boundary are decoded whole; only a piece that holds an
    // undecodable sequence is taken apart, so one bad byte costs one piece, not the whole text.
    constexpr std::size_t kPiece = 64 * 1024;
    std::wstring wide;
    wide.reserve(bytes.size());
    for (std::size_t at = 0; at < bytes.size();) {
        std::size_t end = at;
        while (end < bytes.size() && end - at < kPiece) end += sequence_length(page, info, bytes, end);
        const std::string_view piece = bytes.substr(at, end - at);
        if (const auto decoded = decode_strict(page, piece))
            wide += *decoded;
        else
            repair(page, info, piece, wide);
        at = end;
    }
    return utf8_from(wide);
}

}  // namespace vanteo::charset::detail
