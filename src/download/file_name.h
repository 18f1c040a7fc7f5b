#pragma once

#include <string>
#include <string_view>

namespace vanteo {

/// Which file system's limits a name must keep.
enum class NameRules {
    posix,    // at most 255 bytes of UTF-8; no "/"
    windows,  // at most 255 UTF-16 units; none of <>:"/\|?*; no device names
};

/// The rules of the file system the program is built for.
NameRules native_rules();

/// The name under which a title is saved: `title` followed by `extension`, with what the rules refuse
/// removed or escaped, control characters dropped, malformed UTF-8 replaced by U+FFFD, and the title
/// shortened at a character boundary until the whole name fits, so every extension keeps one stem.
/// Throws std::invalid_argument when the extension alone does not fit.
std::string file_name_for(std::string_view title, std::string_view extension, NameRules rules);

}  // namespace vanteo
