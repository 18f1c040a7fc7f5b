#include "download/file_name.h"

#include "platform/ascii.h"
#include "platform/file.h"
#include "platform/utf8.h"

#include <algorithm>
#include <cstddef>
#include <stdexcept>

namespace vanteo {
namespace {

constexpr std::size_t kNameLimit = 255;

// Malformed UTF-8 reads as U+FFFD, so a stray byte cannot make the name unreadable to a file system
// that wants Unicode.
std::u32string decode(std::string_view text) {
    std::u32string out;
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size();) out += utf8::next(text, i);
    return out;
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
    return c < 0x80 && platform::kRefusedInNames.find(static_cast<char>(c)) != std::string_view::npos;
}

// Windows opens a device for these whatever follows the first dot, and ignores spaces before it.
bool is_device_name(const std::u32string& name) {
    std::u32string base = name.substr(0, name.find(U'.'));
    while (!base.empty() && base.back() == U' ') base.pop_back();
    std::transform(base.begin(), base.end(), base.begin(), [](char32_t c) { return ascii::lower(c); });
    static constexpr std::u32string_view kFixed[] = {U"con", U"prn", U"aux", U"nul"};
    if (std::find(std::begin(kFixed), std::end(kFixed), base) != std::end(kFixed)) return true;
    if (base.size() != 4 || (base.compare(0, 3, U"com") != 0 && base.compare(0, 3, U"lpt") != 0)) return false;
    // The superscript digits count as their digits here.
    const char32_t digit = base[3];
    return (digit >= U'0' && digit <= U'9') || digit == U'\u00B9' || digit == U'\u00B2' || digit == U'\u00B3';
}

// The stem as Windows will keep it next to `extension`. A dot or space at the stem's end is kept:
// the extension follows it, and only at the very end of a name would Windows drop one.
std::u32string windows_safe(std::u32string stem, const std::u32string& extension) {
    if (is_device_name(stem + extension)) stem.insert(stem.begin(), U'_');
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
    for (const char32_t c : safe + ext) utf8::append(out, c);
    return out;
}

}  // namespace vanteo
