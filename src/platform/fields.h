#pragma once

#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace vanteo::http {

/// The header fields of one response, read once as they arrive, line by line, in order. A field sent
/// on several lines is one list, its lines joined by commas, as HTTP reads it; a field that holds one
/// value is of no use sent twice.
class Fields {
public:
    void clear() { lines_.clear(); }

    /// "Name: value"; the status line, obsolete folding and anything else without a colon are no field.
    void add(std::string_view line);

    bool has(std::string_view name) const;
    /// The field's one value; empty when it is missing or sent more than once.
    std::string single(std::string_view name) const;
    /// The field's list: every line's items, in order, empty items dropped.
    std::vector<std::string> list(std::string_view name) const;
    /// Content-Encoding's codings, identity aside, in the order they were applied.
    std::vector<std::string> codings() const;

private:
    using Line = std::pair<std::string, std::string>;
    std::vector<Line> lines_;
};

}  // namespace vanteo::http
