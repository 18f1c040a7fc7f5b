// Turning a title into the names of the three kinds of file, under both file systems' rules.
#include "analysis/answer.h"
#include "check.h"
#include "download/file_name.h"

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace {

using vanteo::NameRules;
using vanteo::fuzz::check;

constexpr std::string_view kNine = "|\\/<>:*?\"";

// What well-formed UTF-8 takes of the 255: bytes under POSIX, UTF-16 units under Windows.
std::size_t cost(std::string_view utf8, NameRules rules) {
    if (rules == NameRules::posix) return utf8.size();
    std::size_t units = 0;
    for (std::size_t at = 0; at < utf8.size();) {
        const std::size_t length = vanteo::fuzz::utf8_length(utf8, at);
        units += length == 4 ? 2 : 1;
        at += length;
    }
    return units;
}

// A name Windows opens as a device: CON, PRN, AUX, NUL, COM0-9 or LPT0-9 (the superscript digits
// too) in any case, whatever follows the first dot, spaces before it ignored.
bool is_device(std::string_view name) {
    std::string base(name.substr(0, name.find('.')));
    while (!base.empty() && base.back() == ' ') base.pop_back();
    for (char& c : base) c = static_cast<char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c);
    if (base == "con" || base == "prn" || base == "aux" || base == "nul") return true;
    if (base.size() < 4 || (base.compare(0, 3, "com") != 0 && base.compare(0, 3, "lpt") != 0)) return false;
    const std::string_view digit = std::string_view(base).substr(3);
    return (digit.size() == 1 && digit[0] >= '0' && digit[0] <= '9') || digit == "\u00B9" || digit == "\u00B2" ||
           digit == "\u00B3";
}

// What every name must be, whatever the title; returns its stem.
std::string_view check_name(std::string_view name, std::string_view extension, NameRules rules) {
    check(vanteo::fuzz::is_utf8(name), "the name is UTF-8");
    for (const unsigned char c : name) check(c >= 0x20 && c != 0x7F, "the name holds no control character");
    check(name.find('/') == std::string_view::npos, "the name holds no slash");
    check(name.size() >= extension.size() && name.substr(name.size() - extension.size()) == extension,
          "the name ends with the extension");
    check(cost(name, rules) <= 255, "the name fits in 255 bytes (POSIX) or UTF-16 units (Windows)");
    if (rules == NameRules::windows) {
        check(name.find_first_of(kNine) == std::string_view::npos, "the name holds none of the nine");
        check(!is_device(name), "the name is no device's");
    }
    return name.substr(0, name.size() - extension.size());
}

// The characters of a well-formed title that the rules keep.
std::vector<std::string_view> kept(std::string_view title, NameRules rules) {
    std::vector<std::string_view> out;
    for (std::size_t at = 0; at < title.size();) {
        const std::string_view c = title.substr(at, vanteo::fuzz::utf8_length(title, at));
        at += c.size();
        const auto first = static_cast<unsigned char>(c[0]);
        if (c.size() == 1 && (first < 0x20 || first == 0x7F)) continue;
        if (c.size() == 1 && (rules == NameRules::posix ? first == '/' : kNine.find(c[0]) != std::string_view::npos))
            continue;
        out.push_back(c);
    }
    return out;
}

// Of a well-formed title, the stem is the longest start of its kept characters that fits beside the
// extension, after a "_" on Windows where it would name a device. A stray byte's reading is the
// decoder's to say, so other titles are checked by check_name alone. Every extension begins with
// its dot, so whether a stem names a device does not depend on which extension follows.
void check_stem(std::string_view stem, std::string_view title, std::string_view extension, NameRules rules) {
    if (!vanteo::fuzz::is_utf8(title)) return;
    const auto device = [rules](std::string_view start) { return rules == NameRules::windows && is_device(start); };
    std::string longest;
    std::size_t used = cost(extension, rules);
    for (const std::string_view c : kept(title, rules)) {
        longest += c;
        used += cost(c, rules);
        if (used + (device(longest) ? 1 : 0) > 255) {
            longest.resize(longest.size() - c.size());
            break;
        }
    }
    check(stem == (device(longest) ? "_" + longest : longest),
          "the stem is the longest start of the kept title that fits, escaped where it names a device");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view title(reinterpret_cast<const char*>(data), size);
    const std::string cleaned = vanteo::analysis::clean_title(title);
    check(cleaned.find_first_of(kNine) == std::string::npos, "the cleaned title holds none of the nine");

    for (const NameRules rules : {NameRules::posix, NameRules::windows}) {
        // The window's way: the cleaned title; the name must hold none of the nine under any rules.
        std::string first_stem;
        for (const char* extension : {".png", ".mp4", ".mp3"}) {
            const std::string name = vanteo::file_name_for(cleaned, extension, rules);
            const std::string stem(check_name(name, extension, rules));
            check_stem(stem, cleaned, extension, rules);
            check(name.find_first_of(kNine) == std::string::npos, "the name holds none of the nine");
            if (extension == std::string_view(".png")) first_stem = stem;
            check(stem == first_stem, "the three kinds share one stem");
        }
        // Any other caller's way: the title as it came.
        const std::string name = vanteo::file_name_for(title, ".mp4", rules);
        check_stem(check_name(name, ".mp4", rules), title, ".mp4", rules);
    }
    return 0;
}
