// Link extraction on arbitrary pasted bytes.
#include "analysis/link.h"
#include "check.h"

#include <cstdint>
#include <string>
#include <string_view>

namespace {

constexpr std::string_view kLast = "-ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+&@#/%=~_|";
const std::string kFirst = std::string(kLast) + "?!:,.;";

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using vanteo::fuzz::check;
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    // A failed search would be reported to the user; it is a finding here.
    const auto link = vanteo::analysis::extract_link(text);
    if (!link) return 0;
    const std::string_view found = *link;
    check(text.find(found) != std::string_view::npos, "the link is part of the text");
    const bool https = found.rfind("https://", 0) == 0;
    check(https || found.rfind("http://", 0) == 0, "the link starts with a web scheme");
    const std::string_view rest = found.substr(https ? 8 : 7);
    check(rest.size() >= 2, "at least two characters follow the scheme");
    check(rest.find_first_not_of(kFirst) == std::string_view::npos, "every character is a link character");
    check(kLast.find(found.back()) != std::string_view::npos, "the link does not end on ?!:,.;");
    // The first occurrence is where the search found it: an earlier one would have been found first.
    const std::string_view after = text.substr(text.find(found) + found.size());
    const std::string_view run = after.substr(0, after.find_first_not_of(kFirst));
    check(run.find_first_of(kLast) == std::string_view::npos,
          "the link is the longest there: no character that may end one follows in its run");
    return 0;
}
