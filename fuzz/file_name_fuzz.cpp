// Turning a title into the names of the three kinds of file, under both file systems' rules.
#include "analysis/answer.h"
#include "check.h"
#include "download/file_name.h"

#include <cstdint>
#include <string>
#include <string_view>

namespace {

using vanteo::NameRules;
using vanteo::fuzz::check;

constexpr std::string_view kNine = "|\\/<>:*?\"";

std::size_t utf16_units(std::string_view utf8) {
    std::size_t units = 0;
    for (std::size_t at = 0; at < utf8.size();) {
        const std::size_t length = vanteo::fuzz::utf8_length(utf8, at);
        units += length == 4 ? 2 : 1;
        at += length;
    }
    return units;
}

// What every name must be, whatever the title; returns its stem.
std::string_view check_name(std::string_view name, std::string_view extension, NameRules rules) {
    check(vanteo::fuzz::is_utf8(name), "the name is UTF-8");
    for (const unsigned char c : name) check(c >= 0x20 && c != 0x7F, "the name holds no control character");
    check(name.find('/') == std::string_view::npos, "the name holds no slash");
    check(name.size() >= extension.size() && name.substr(name.size() - extension.size()) == extension,
          "the name ends with the extension");
    const std::string_view stem = name.substr(0, name.size() - extension.size());
    if (rules == NameRules::posix) {
        check(name.size() <= 255, "the name fits in 255 bytes");
    } else {
        check(utf16_units(name) <= 255, "the name fits in 255 UTF-16 units");
        check(name.find_first_of(kNine) == std::string_view::npos, "the name holds none of the nine");
        // Windows would drop a dot or space at the very end; the stem may end on one, the extension follows.
        check(name.back() != '.' && name.back() != ' ', "the name ends on no dot or space");
    }
    return stem;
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
            check(name.find_first_of(kNine) == std::string::npos, "the name holds none of the nine");
            if (extension == std::string_view(".png")) first_stem = stem;
            check(stem == first_stem, "the three kinds share one stem");
        }
        // Any other caller's way: the title as it came.
        check_name(vanteo::file_name_for(title, ".mp4", rules), ".mp4", rules);
    }
    return 0;
}
