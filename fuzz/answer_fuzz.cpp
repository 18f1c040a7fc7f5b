// Reading an answer as the window does: decoded by its charset, parsed, tested, read and dumped.
// The input is a Content-Type value, a line feed, then the body.
#include "analysis/answer.h"
#include "check.h"
#include "platform/charset.h"

#include <cstdint>
#include <stdexcept>
#include <string>
#include <string_view>

namespace {

using vanteo::analysis::Answer;

// Each member may be missing or of another type; that is the answer's fault, not a finding.
void read_members(const Answer& answer) {
    for (const auto member : {&Answer::cover, &Answer::url, &Answer::title, &Answer::music}) {
        try {
            (answer.*member)();
        } catch (const nlohmann::json::exception&) {
        }
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using vanteo::fuzz::check;
    std::string_view body(reinterpret_cast<const char*>(data), size), content_type;
    if (const auto line = body.find('\n'); line != std::string_view::npos) {
        content_type = body.substr(0, line);
        body.remove_prefix(line + 1);
    }
    const std::string text = vanteo::charset::to_utf8(body, vanteo::charset::from_content_type(content_type));
    check(vanteo::fuzz::is_utf8(text), "decoded text is UTF-8");
    try {
        const Answer answer(text);
        answer.has_music();
        read_members(answer);
        check(answer.dump().find('\n') == std::string::npos, "the dump is one line");
        answer.succeeded();
    } catch (const nlohmann::json::exception&) {
    } catch (const std::runtime_error&) {
    }
    return 0;
}
