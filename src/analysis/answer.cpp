/*
 * Puts a link to the service and wraps the reply. ask_service builds the address, fetches the text
 * and hands it to Answer, which parses once and keeps both forms. succeeded() looks at both,
 * has_music() only at the text, and the string members only at the parsed object.
 */
#include "analysis/answer.h"

#include "platform/address.h"
#include "platform/file.h"
#include "platform/http.h"

#include <algorithm>

namespace vanteo::analysis {

namespace {

// Parsing is iterative, but dumping, copying and comparing recurse once per level: a hostile answer
// nested a million deep would overflow the stack. No real answer comes near this.
constexpr int kMaxDepth = 512;

nlohmann::json parse_bounded(const std::string& text) {
    return nlohmann::json::parse(text, [](int depth, nlohmann::json::parse_event_t, const nlohmann::json&) {
        // Throwing from the callback ends the parse before the tree grows deeper: level 512
        // passes, 513 throws.
        if (depth > kMaxDepth)
            throw UnreadableAnswer("answer nested deeper than " + std::to_string(kMaxDepth) + " levels");
        return true;
    });
}

}  // namespace

// text_ is declared before json_, so it already holds the text when the parser reads it; swapping
// the two members would break this.
Answer::Answer(std::string text) : text_(std::move(text)), json_(parse_bounded(text_)) {}

bool Answer::succeeded() const {
    const nlohmann::json& code = json_.at("code");
    // A numeric comparison: 200.0 passes, the string "200" does not.
    if (!code.is_number() || code != 200) return false;
    // The whole text is searched, so a title containing "null" fails too.
    return text_.find("null") == std::string::npos;
}

bool Answer::has_music() const { return text_.find("\"music\": \"") != std::string::npos; }

std::string Answer::member(const char* name) const { return json_.at(name).get<std::string>(); }

std::string Answer::cover() const { return member("cover"); }
std::string Answer::url() const { return member("url"); }
std::string Answer::title() const { return member("title"); }
std::string Answer::music() const { return member("music"); }

std::string Answer::dump() const {
    // Ill-formed UTF-8 comes out as U+FFFD instead of throwing.
    return json_.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

std::string service_address(std::string_view prefix, std::string_view link) {
    return std::string(prefix) + http::encode_query_value(link);
}

Answer ask_service(std::string_view prefix, std::string_view link, const http::Context& context) {
    return Answer(http::get_text(service_address(prefix, link), context, http::Options{}));
}

std::string clean_title(std::string_view title) {
    std::string out;
    out.reserve(title.size());
    // Bytes can be dropped singly: no byte of a multi-byte UTF-8 character equals an ASCII one.
    std::copy_if(title.begin(), title.end(), std::back_inserter(out),
                 [](char c) { return platform::kRefusedInNames.find(c) == std::string_view::npos; });
    return out;
}

}  // namespace vanteo::analysis
