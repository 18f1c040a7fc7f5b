#include "analysis/link.h"

#define PCRE2_CODE_UNIT_WIDTH 8
#include <pcre2.h>

#include <memory>
#include <stdexcept>

namespace vanteo::analysis {
namespace {

// Byte-wise, not UTF mode: every character of the pattern is ASCII, so any byte of a multi-byte
// character ends a link just as the character would.
constexpr std::string_view kPattern = "((https?)://[-A-Za-z0-9+&@#/%?=~_|!:,.;]+[-A-Za-z0-9+&@#/%=~_|])";

struct CodeDeleter {
    void operator()(pcre2_code* code) const { pcre2_code_free(code); }
};
struct MatchDataDeleter {
    void operator()(pcre2_match_data* data) const { pcre2_match_data_free(data); }
};

const pcre2_code& link_pattern() {
    static const std::unique_ptr<pcre2_code, CodeDeleter> code = [] {
        int error = 0;
        PCRE2_SIZE offset = 0;
        std::unique_ptr<pcre2_code, CodeDeleter> compiled(pcre2_compile(
            reinterpret_cast<PCRE2_SPTR>(kPattern.data()), kPattern.size(), 0, &error, &offset, nullptr));
        if (!compiled) throw std::logic_error("link pattern does not compile");
        // Without JIT the interpreter gives the same matches, only slower.
        pcre2_jit_compile(compiled.get(), PCRE2_JIT_COMPLETE);
        return compiled;
    }();
    return *code;
}

}  // namespace

std::optional<std::string> extract_link(std::string_view text) {
    const pcre2_code& code = link_pattern();
    const std::unique_ptr<pcre2_match_data, MatchDataDeleter> match(
        pcre2_match_data_create_from_pattern(&code, nullptr));
    if (!match) throw std::bad_alloc();
    const int result = pcre2_match(&code, reinterpret_cast<PCRE2_SPTR>(text.data()), text.size(), 0, 0,
                                   match.get(), nullptr);
    if (result == PCRE2_ERROR_NOMATCH) return std::nullopt;
    if (result < 0) {
        PCRE2_UCHAR message[256];
        pcre2_get_error_message(result, message, sizeof message);
        throw std::runtime_error("link search failed: " + std::string(reinterpret_cast<char*>(message)));
    }
    const PCRE2_SIZE* span = pcre2_get_ovector_pointer(match.get());
    return std::string(text.substr(span[2], span[3] - span[2]));
}

}  // namespace vanteo::analysis
