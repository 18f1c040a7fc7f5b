/*
 * Finds the charset named in a Content-Type value and turns bytes of that charset into UTF-8.
 * to_utf8() looks the name up in one table, whose entry holds either a Unicode form, decoded here,
 * or a legacy charset, handed to the system through detail::decode(). Bytes whose charset has no
 * entry, or that the system cannot decode, go through utf8::repair() as UTF-8. The lookup compares
 * names exactly, so it depends on the lower-casing that from_content_type() does.
 */
#include "platform/charset.h"

#include "platform/ascii.h"
#include "platform/utf8.h"

#include <variant>

namespace vanteo::charset {
namespace {

// Strips spaces and tabs only. The result is a view into `text`, empty when nothing else is there.
std::string_view trim(std::string_view text) {
    const auto first = text.find_first_not_of(" \t");
    if (first == std::string_view::npos) return {};
    const auto last = text.find_last_not_of(" \t");
    return text.substr(first, last - first + 1);
}

// The Unicode forms are decoded here, the same on every system; a unit that is no scalar value
// (a lone surrogate, a value past U+10FFFF) and a unit cut short at the end are one U+FFFD each.
enum class Unicode { utf8, utf16, utf16le, utf16be, utf32, utf32le, utf32be, ascii, latin1 };

// Reads units of `width` bytes (2 or 4) and appends each as UTF-8; surrogate pairs are joined only
// for width 2, since UTF-32 has none.
std::string from_units(std::string_view bytes, int width, bool big_endian) {
    const auto unit = [&](std::size_t at) {
        char32_t value = 0;
        for (int i = 0; i < width; ++i) {
            // The most significant byte is taken first in either order: little-endian 41 00 is
            // read at index 1, then 0, and gives 0x0041.
            const auto byte = static_cast<unsigned char>(bytes[at + (big_endian ? i : width - 1 - i)]);
            value = value << 8 | byte;
        }
        return value;
    };
    std::string out;
    // Two bytes of UTF-16 become at most three of UTF-8, and a surrogate pair's four stay four.
    out.reserve(bytes.size() * 3 / 2);
    std::size_t at = 0;
    for (; at + width <= bytes.size(); at += width) {
        char32_t c = unit(at);
        // A high surrogate is joined only to a low one that follows whole. Otherwise the next unit
        // is not consumed and is decoded in its own right in the next round.
        if (width == 2 && c >= 0xD800 && c <= 0xDBFF && at + 2 * width <= bytes.size()) {
            const char32_t low = unit(at + width);
            if (low >= 0xDC00 && low <= 0xDFFF) {
                // D83D DE00 gives 0x10000 + (0x3D << 10) + 0x200 = 0x1F600. The extra step below
                // skips the low half.
                c = 0x10000 + ((c - 0xD800) << 10) + (low - 0xDC00);
                at += width;
            }
        }
        utf8::append(out, (c >= 0xD800 && c <= 0xDFFF) || c > 0x10FFFF ? utf8::kReplacement : c);
    }
    if (at < bytes.size()) utf8::append(out, utf8::kReplacement);
    return out;
}

// With a byte-order mark the mark decides and is dropped; without one, big-endian (RFC 2781).
std::string from_units_marked(std::string_view bytes, int width) {
    // The lengths are given because the UTF-32 marks hold zero bytes, at which a view made from a
    // plain literal would end.
    const std::string_view le = width == 2 ? std::string_view("\xFF\xFE", 2) : std::string_view("\xFF\xFE\0\0", 4);
    const std::string_view be = width == 2 ? std::string_view("\xFE\xFF", 2) : std::string_view("\0\0\xFE\xFF", 4);
    if (bytes.substr(0, le.size()) == le) return from_units(bytes.substr(le.size()), width, false);
    if (bytes.substr(0, be.size()) == be) bytes.remove_prefix(be.size());
    return from_units(bytes, width, true);
}

std::string decode_unicode(std::string_view bytes, Unicode form) {
    switch (form) {
        case Unicode::utf16: return from_units_marked(bytes, 2);
        case Unicode::utf16le: return from_units(bytes, 2, false);
        case Unicode::utf16be: return from_units(bytes, 2, true);
        case Unicode::utf32: return from_units_marked(bytes, 4);
        case Unicode::utf32le: return from_units(bytes, 4, false);
        case Unicode::utf32be: return from_units(bytes, 4, true);
        case Unicode::ascii:
        case Unicode::latin1: {
            std::string out;
            out.reserve(bytes.size());
            for (const char byte : bytes) {
                const auto c = static_cast<unsigned char>(byte);
                // A Latin-1 byte is its own code point (0xE9 is U+00E9), while ASCII defines
                // nothing from 0x80 up.
                utf8::append(out, form == Unicode::ascii && c >= 0x80 ? utf8::kReplacement : c);
            }
            return out;
        }
        case Unicode::utf8: break;
    }
    return utf8::repair(bytes);
}

using Decoder = std::variant<Unicode, detail::Legacy>;

// The type held in `decoder` tells to_utf8() whether to decode here or ask the system.
struct Known {
    std::string_view name;
    Decoder decoder;
};

// Each legacy charset once, as iconv and Windows name it.
using detail::Legacy;
// The fields are the iconv name, the Windows code page and its fallback; GB18030 alone has one,
// the page of GBK.
constexpr Legacy kGbk{"CP936", 936, 0}, kGb18030{"GB18030", 54936, 936}, kBig5{"CP950", 950, 0},
    kShiftJis{"CP932", 932, 0}, kEucJp{"EUC-JP", 20932, 0}, kKorean{"CP949", 949, 0},
    kLatin2{"ISO-8859-2", 28592, 0}, kCyrillic{"ISO-8859-5", 28595, 0}, kGreek{"ISO-8859-7", 28597, 0},
    kTurkish{"ISO-8859-9", 28599, 0}, kLatin9{"ISO-8859-15", 28605, 0}, kKoi8R{"KOI8-R", 20866, 0},
    kKoi8U{"KOI8-U", 21866, 0}, kThai{"CP874", 874, 0}, k1250{"CP1250", 1250, 0}, k1251{"CP1251", 1251, 0},
    k1252{"CP1252", 1252, 0}, k1253{"CP1253", 1253, 0}, k1254{"CP1254", 1254, 0}, k1255{"CP1255", 1255, 0},
    k1256{"CP1256", 1256, 0}, k1257{"CP1257", 1257, 0}, k1258{"CP1258", 1258, 0};

// The names a response may give, with their aliases. Supersets stand in for their subsets as
// browsers do (GBK for GB2312, code page 949 for EUC-KR): text valid in the subset reads the same.
const Known kKnown[] = {
    {"utf-8", Unicode::utf8}, {"utf8", Unicode::utf8},
    {"utf-16", Unicode::utf16}, {"utf-16le", Unicode::utf16le}, {"utf-16be", Unicode::utf16be},
    {"utf-32", Unicode::utf32}, {"utf-32le", Unicode::utf32le}, {"utf-32be", Unicode::utf32be},
    {"ucs-4", Unicode::utf32be}, {"ucs-4be", Unicode::utf32be}, {"ucs-4le", Unicode::utf32le},
    {"us-ascii", Unicode::ascii}, {"ascii", Unicode::ascii},
    {"iso-8859-1", Unicode::latin1}, {"iso8859-1", Unicode::latin1}, {"latin1", Unicode::latin1},
    {"l1", Unicode::latin1},
    {"gbk", kGbk}, {"gb2312", kGbk}, {"x-gbk", kGbk}, {"cp936", kGbk}, {"ms936", kGbk}, {"windows-936", kGbk},
    {"euc-cn", kGbk}, {"csgb2312", kGbk},
    {"gb18030", kGb18030},
    {"big5", kBig5}, {"big5-hkscs", kBig5}, {"cp950", kBig5}, {"x-x-big5", kBig5},
    {"shift_jis", kShiftJis}, {"shift-jis", kShiftJis}, {"sjis", kShiftJis}, {"x-sjis", kShiftJis},
    {"ms_kanji", kShiftJis}, {"windows-31j", kShiftJis}, {"cp932", kShiftJis},
    {"euc-jp", kEucJp},
    {"euc-kr", kKorean}, {"ks_c_5601-1987", kKorean}, {"windows-949", kKorean}, {"cp949", kKorean},
    {"iso-8859-2", kLatin2}, {"iso-8859-5", kCyrillic}, {"iso-8859-7", kGreek}, {"iso-8859-9", kTurkish},
    {"iso-8859-15", kLatin9}, {"koi8-r", kKoi8R}, {"koi8-u", kKoi8U}, {"windows-874", kThai},
    {"windows-1250", k1250}, {"cp1250", k1250}, {"windows-1251", k1251}, {"cp1251", k1251},
    {"windows-1252", k1252}, {"cp1252", k1252}, {"windows-1253", k1253}, {"cp1253", k1253},
    {"windows-1254", k1254}, {"cp1254", k1254}, {"windows-1255", k1255}, {"cp1255", k1255},
    {"windows-1256", k1256}, {"cp1256", k1256}, {"windows-1257", k1257}, {"cp1257", k1257},
    {"windows-1258", k1258}, {"cp1258", k1258},
};

}  // namespace

// Walks the parameters from semicolon to semicolon, skipping the media type before the first, and
// returns the first charset found: `text/html; Charset="UTF-8"` gives utf-8.
std::string from_content_type(std::string_view content_type) {
    size_t start = content_type.find(';');
    while (start != std::string_view::npos) {
        const size_t end = content_type.find(';', start + 1);
        // With no further semicolon, npos serves as the length and takes the rest of the value.
        const std::string_view parameter =
            trim(content_type.substr(start + 1, end == std::string_view::npos ? end : end - start - 1));
        const auto equals = parameter.find('=');
        if (equals != std::string_view::npos && ascii::lower(trim(parameter.substr(0, equals))) == "charset") {
            std::string_view value = trim(parameter.substr(equals + 1));
            // The size check keeps a lone quote, which is both front and back, from being cut to a
            // negative length.
            if (value.size() >= 2 && value.front() == '"' && value.back() == '"')
                value = value.substr(1, value.size() - 2);
            return ascii::lower(value);
        }
        // After the last parameter this is npos, which ends the loop.
        start = end;
    }
    return {};
}

std::string to_utf8(std::string_view bytes, std::string_view charset) {
    for (const Known& known : kKnown) {
        if (known.name != charset) continue;
        if (const auto* form = std::get_if<Unicode>(&known.decoder)) return decode_unicode(bytes, *form);
        // The system's decoder may let bytes through that are no UTF-8; repair() costs one pass.
        if (auto text = detail::decode(bytes, std::get<detail::Legacy>(known.decoder))) return utf8::repair(*text);
        // The name is known but the system has no decoder for it, so the bytes are read as UTF-8
        // below.
        break;
    }
    return utf8::repair(bytes);
}

}  // namespace vanteo::charset
