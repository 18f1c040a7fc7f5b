#include "platform/charset.h"

#include "platform/wide_win.h"

#include <algorithm>
#include <cctype>
#include <climits>
#include <optional>

namespace vanteo::charset::detail {
namespace {

using platform::decode_strict;
using platform::utf8_from;

// Windows decodes by code page number, not by name. Supersets stand in for their subsets as
// browsers do (GBK for GB2312, code page 949 for EUC-KR): text valid in the subset reads the same.
struct CodePage {
    std::string_view name;
    UINT number;
    UINT fallback = 0;   // where `number` is not installed (Wine has no GB18030)
};
constexpr CodePage kCodePages[] = {
    {"gbk", 936}, {"gb2312", 936}, {"x-gbk", 936}, {"cp936", 936}, {"ms936", 936},
    {"windows-936", 936}, {"euc-cn", 936}, {"csgb2312", 936},
    {"gb18030", 54936, 936},
    {"big5", 950}, {"big5-hkscs", 950}, {"cp950", 950}, {"x-x-big5", 950},
    {"shift_jis", 932}, {"shift-jis", 932}, {"sjis", 932}, {"x-sjis", 932}, {"ms_kanji", 932},
    {"windows-31j", 932}, {"cp932", 932},
    {"euc-jp", 20932},
    {"euc-kr", 949}, {"ks_c_5601-1987", 949}, {"windows-949", 949}, {"cp949", 949},
    {"iso-8859-1", 28591}, {"latin1", 28591}, {"l1", 28591}, {"iso8859-1", 28591},
    {"iso-8859-2", 28592}, {"iso-8859-5", 28595}, {"iso-8859-7", 28597}, {"iso-8859-9", 28599},
    {"iso-8859-15", 28605},
    {"us-ascii", 20127}, {"ascii", 20127},
    {"koi8-r", 20866}, {"koi8-u", 21866},
    {"windows-874", 874},
    {"windows-1250", 1250}, {"windows-1251", 1251}, {"windows-1252", 1252}, {"windows-1253", 1253},
    {"windows-1254", 1254}, {"windows-1255", 1255}, {"windows-1256", 1256}, {"windows-1257", 1257},
    {"windows-1258", 1258},
    {"cp1250", 1250}, {"cp1251", 1251}, {"cp1252", 1252}, {"cp1253", 1253}, {"cp1254", 1254},
    {"cp1255", 1255}, {"cp1256", 1256}, {"cp1257", 1257}, {"cp1258", 1258},
};

constexpr std::wstring_view kReplacement = L"\xFFFD";

std::optional<UINT> code_page(std::string_view name) {
    for (const auto& entry : kCodePages) {
        if (entry.name != name) continue;
        if (IsValidCodePage(entry.number)) return entry.number;
        if (entry.fallback && IsValidCodePage(entry.fallback)) return entry.fallback;
        return std::nullopt;
    }
    return std::nullopt;
}

// Windows would put its own default character in place of an invalid sequence, often '?'. As
// iconv is used elsewhere, an invalid byte becomes U+FFFD and decoding goes on after it.
std::wstring decode_repairing(UINT page, std::string_view bytes) {
    CPINFO info{};
    const size_t longest = GetCPInfo(page, &info) && info.MaxCharSize > 0 ? info.MaxCharSize : 4;
    std::wstring out;
    while (!bytes.empty()) {
        size_t taken = 0;
        for (size_t n = 1; n <= std::min(longest, bytes.size()) && taken == 0; ++n) {
            if (const auto piece = decode_strict(page, bytes.substr(0, n))) {
                out += *piece;
                taken = n;
            }
        }
        if (taken == 0) {
            out += kReplacement;
            taken = 1;
        }
        bytes.remove_prefix(taken);
    }
    return out;
}

std::wstring decode_utf16(std::string_view bytes, bool big_endian) {
    std::wstring out;
    out.reserve(bytes.size() / 2 + 1);
    for (size_t i = 0; i + 1 < bytes.size(); i += 2) {
        const auto first = static_cast<unsigned char>(bytes[i]);
        const auto second = static_cast<unsigned char>(bytes[i + 1]);
        out += static_cast<wchar_t>(big_endian ? (first << 8) | second : (second << 8) | first);
    }
    if (bytes.size() % 2 != 0) out += kReplacement;
    return out;
}

// UTF-16 is no code page that MultiByteToWideChar reads; it is a plain reinterpretation.
std::optional<std::string> decode_utf16_named(std::string_view bytes, std::string_view charset) {
    if (charset == "utf-16le") return utf8_from(decode_utf16(bytes, false));
    if (charset == "utf-16be") return utf8_from(decode_utf16(bytes, true));
    if (charset != "utf-16") return std::nullopt;
    // A byte-order mark decides and is dropped; without one, big-endian (RFC 2781).
    if (bytes.size() >= 2 && bytes[0] == '\xFF' && bytes[1] == '\xFE')
        return utf8_from(decode_utf16(bytes.substr(2), false));
    if (bytes.size() >= 2 && bytes[0] == '\xFE' && bytes[1] == '\xFF') bytes.remove_prefix(2);
    return utf8_from(decode_utf16(bytes, true));
}

}  // namespace

std::string decode(std::string_view bytes, std::string_view charset) {
    std::string name(charset);
    std::transform(name.begin(), name.end(), name.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    if (auto text = decode_utf16_named(bytes, name)) return *text;
    const auto page = code_page(name);
    // The conversion functions count in int; no text the program reads comes near that.
    if (!page || bytes.size() > INT_MAX) return repair_utf8(bytes);
    if (bytes.empty()) return {};
    if (auto text = decode_strict(*page, bytes)) return utf8_from(*text);
    return utf8_from(decode_repairing(*page, bytes));
}

}  // namespace vanteo::charset::detail
