/*
 * Splits header lines at the colon into trimmed name and value pairs, and answers lookups by
 * scanning them in arrival order, ignoring the case of names. Repeated fields stay separate
 * entries, so each lookup decides what a repeat means. Values are returned as copies, which
 * outlive clear().
 */
#include "platform/fields.h"

#include "platform/ascii.h"

#include <algorithm>

namespace vanteo::http {
namespace {

using ascii::equal_nocase;

std::string_view trimmed(std::string_view text) {
    const auto first = text.find_first_not_of(" \t\r\n");
    if (first == std::string_view::npos) return {};
    return text.substr(first, text.find_last_not_of(" \t\r\n") - first + 1);
}

}  // namespace

void Fields::add(std::string_view line) {
    // The first colon splits, so a value such as an address keeps its own.
    const auto colon = line.find(':');
    if (colon == std::string_view::npos || colon == 0) return;
    lines_.emplace_back(trimmed(line.substr(0, colon)), trimmed(line.substr(colon + 1)));
}

bool Fields::has(std::string_view name) const {
    return std::any_of(lines_.begin(), lines_.end(), [&](const Line& l) { return equal_nocase(l.first, name); });
}

std::string Fields::single(std::string_view name) const {
    const Line* found = nullptr;
    for (const Line& l : lines_) {
        if (!equal_nocase(l.first, name)) continue;
        // A second line voids the first, even with an equal value.
        if (found) return {};
        found = &l;
    }
    return found ? found->second : std::string();
}

std::vector<std::string> Fields::list(std::string_view name) const {
    std::vector<std::string> items;
    for (const Line& l : lines_) {
        if (!equal_nocase(l.first, name)) continue;
        std::string_view rest = l.second;
        while (!rest.empty()) {
            // Without a comma, find() gives npos and the item is all of the rest. For "gzip, br",
            // comma is 4 and 5 characters go; then comma is 3, and the cut is held to the 3 left.
            const auto comma = std::min(rest.find(','), rest.size());
            if (const auto item = trimmed(rest.substr(0, comma)); !item.empty()) items.emplace_back(item);
            rest.remove_prefix(std::min(comma + 1, rest.size()));
        }
    }
    return items;
}

std::vector<std::string> Fields::codings() const {
    std::vector<std::string> codings = list("Content-Encoding");
    // A lone "identity" thus leaves an empty list, which Request::head() reports as not encoded.
    codings.erase(std::remove_if(codings.begin(), codings.end(), [](const std::string& c) { return equal_nocase(c, "identity"); }),
                  codings.end());
    return codings;
}

}  // namespace vanteo::http
