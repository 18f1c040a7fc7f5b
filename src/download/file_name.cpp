#include "download/file_name.h"

#include <algorithm>
#include <cstddef>
#include <stdexcept>

namespace vanteo {
namespace {

constexpr std::size_t kNameLimit = 255;
constexpr char32_t kReplacement = 0xFFFD;

bool is_continuation(unsigned char c) { return (c & 0xC0) == 0x80; }

// Reads one code point at `i` and moves past it; a malformed sequence yields U+FFFD for its first byte,
// so a stray byte cannot make the name unreadable to a file system that wants Unicode.
char32_t next_code_point(std::string_view text, std::size_t& i) {
    const auto lead = static_cast<unsigned char>(text[i++]);
    if (lead < 0x80) return lead;
    std::size_t length;
    char32_t code;
    char32_t least;
    if ((lead & 0xE0) == 0xC0) {
        length = 1, code = lead & 0x1F, least = 0x80;
    } else if ((lead & 0xF0) == 0xE0) {
        length = 2, code = lead & 0x0F, least = 0x800;
    } else if ((lead & 0xF8) == 0xF0) {
        length = 3, code = lead & 0x07, least = 0x10000;
    } else {
        return kReplacement;
    }
    if (i + length > text.size()) return kReplacement;
    for (std::size_t k = 0; k < length; ++k) {
        const auto c = static_cast<unsigned char>(text[i + k]);
        if (!is_continuation(c)) return kReplacement;
        code = (code << 6) | (c & 0x3F);
    }
    if (code < least || code > 0x10FFFF || (code >= 0xD800 && code <= 0xDFFF)) return kReplacement;
    i += length;
    return code;
}

std::u32string decode(std::string_view text) {
    std::u32string out;
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size();) out += next_code_point(text, i);
    return out;
}

void append_utf8(std::string& out, char32_t c) {
    if (c < 0x80) {
        out += static_cast<char>(c);
    } else if (c < 0x800) {
        out += static_cast<char>(0xC0 | (c >> 6));
        out += static_cast<char>(0x80 | (c & 0x3F));
    } else if (c < 0x10000) {
        out += static_cast<char>(0xE0 | (c >> 12));
        out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (c & 0x3F));
    } else {
        out += static_cast<char>(0xF0 | (c >> 18));
        out += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
        out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (c & 0x3F));
    }
}

// What one character takes of the name limit.
std::size_t cost(char32_t c, NameRules rules) {
    if (rules == NameRules::windows) return c >= 0x10000 ? 2 : 1;
    return c < 0x80 ? 1 : c < 0x800 ? 2 : c < 0x10000 ? 3 : 4;
}

std::size_t cost(const std::u32string& text, NameRules rules) {
    std::size_t total = 0;
    for (const char32_t c : text) total += cost(c, rules);
    return total;
}

bool refused(char32_t c, NameRules rules) {
    if (c < 0x20 || c == 0x7F) return true;
    if (rules == NameRules::posix) return c == U'/';
    return std::u32string_view(U"<>:\"/\\|?*").find(c) != std::u32string_view::npos;
}

char32_t ascii_upper(char32_t c) { return c >= U'a' && c <= U'z' ? c - U'a' + U'A' : c; }

// Windows opens a device for these whatever follows the first dot, and ignores spaces before it.
bool is_device_name(const std::u32string& name) {
    std::u32string base = name.substr(0, name.find(U'.'));
    while (!base.empty() && base.back() == U' ') base.pop_back();
    std::transform(base.begin(), base.end(), base.begin(), ascii_upper);
    static constexpr std::u32string_view kFixed[] = {U"CON", U"PRN", U"AUX", U"NUL"};
    if (std::find(std::begin(kFixed), std::end(kFixed), base) != std::end(kFixed)) return true;
    if (base.size() != 4 || (base.compare(0, 3, U"COM") != 0 && base.compare(0, 3, U"LPT") != 0)) return false;
    // The superscript digits count as their digits here.
    const char32_t digit = base[3];
    return (digit >= U'0' && digit <= U'9') || digit == U'\u00B9' || digit == U'\u00B2' || digit == U'\u00B3';
}

// The stem as Windows will keep it next to `extension`.
std::u32string windows_safe(std::u32string stem, const std::u32string& extension) {
    if (is_device_name(stem + extension)) stem.insert(stem.begin(), U'_');
    if (!stem.empty() && (stem.back() == U'.' || stem.back() == U' ')) stem.back() = U'_';
    return stem;
}

}  // namespace

NameRules native_rules() {
#ifdef _WIN32
    return NameRules::windows;
#else
    return NameRules::posix;
#endif
}

std::string file_name_for(std::string_view title, std::string_view extension, NameRules rules) {
    const std::u32string ext = decode(extension);
    const std::size_t ext_cost = cost(ext, rules);
    if (ext_cost > kNameLimit) throw std::invalid_argument("file name extension too long: " + std::string(extension));

    std::u32string stem = decode(title);
    stem.erase(std::remove_if(stem.begin(), stem.end(), [rules](char32_t c) { return refused(c, rules); }),
               stem.end());

    std::size_t stem_cost = cost(stem, rules);
    while (stem_cost + ext_cost > kNameLimit) {
        stem_cost -= cost(stem.back(), rules);
        stem.pop_back();
    }
    std::u32string safe = stem;
    if (rules == NameRules::windows) {
        // The escape adds a character; take one more off the end until it fits as well.
        while ((safe = windows_safe(stem, ext), cost(safe, rules) + ext_cost > kNameLimit)) stem.pop_back();
    }

    std::string out;
    out.reserve(safe.size() + ext.size());
    for (const char32_t c : safe + ext) append_utf8(out, c);
    return out;
}

}  // namespace vanteo
