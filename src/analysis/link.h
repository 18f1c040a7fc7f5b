#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace vanteo::analysis {

/// The first web address in a pasted share text: http or https in lower case, then link characters,
/// without a trailing run of "?!:,.;". Nothing when the text holds none.
std::optional<std::string> extract_link(std::string_view text);

}  // namespace vanteo::analysis
