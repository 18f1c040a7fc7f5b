#pragma once

#include "platform/http.h"

#include <nlohmann/json.hpp>

#include <stdexcept>
#include <string>
#include <string_view>

namespace vanteo::analysis {

/// An answer that no real service sends; the JSON reader's own exceptions say what else is wrong.
class UnreadableAnswer : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

/// The service's answer: its decoded text (the text tests look at it) and the parsed object.
class Answer {
public:
    /// Parses UTF-8 text as JSON (a leading byte-order mark is accepted); throws when it is not JSON
    /// or nests deeper than any answer does.
    explicit Answer(std::string text);

    /// "code" is the number 200 and the text holds no "null". Throws when the answer is not an
    /// object or has no "code".
    bool succeeded() const;
    /// The text holds the music marker `"music": "`.
    bool has_music() const;

    /// String members; each throws when the member is missing or not a string.
    std::string cover() const;
    std::string url() const;
    std::string title() const;
    std::string music() const;

    /// The parsed answer on one line.
    std::string dump() const;

private:
    std::string member(const char* name) const;

    std::string text_;
    nlohmann::json json_;
};

/// The service's address for a link: the prefix, then the link encoded as one query value, so that
/// the link's own "&", "#" and "+" stay inside it.
std::string service_address(std::string_view prefix, std::string_view link);

/// Asks the service about a link and reads its answer by the response's charset.
Answer ask_service(std::string_view prefix, std::string_view link, const http::Context& context);

/// A title with the nine characters that Windows file names may not hold removed.
std::string clean_title(std::string_view title);

}  // namespace vanteo::analysis
