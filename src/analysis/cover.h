#pragma once

#include "platform/http.h"

#include <string>
#include <string_view>

namespace vanteo::analysis {

/// The address the cover is fetched from: every ".webp" replaced with ".jpg".
std::string cover_fetch_address(std::string_view cover);

/// Fetches a cover's bytes: the address as written, no header or encoding of our own, only
/// 301, 302, 303 and 307 followed (10 at most), a final status in 200–299.
std::string fetch_cover(std::string_view cover, const http::Context& context);

struct Size {
    int width = 0;
    int height = 0;
    bool operator==(const Size& other) const { return width == other.width && height == other.height; }
};

/// The preview size of a w × h picture: `side` (the preview's box) on its longer side, proportions
/// kept, fractions dropped. Throws when a side comes out as 0.
Size preview_size(int width, int height, int side);

}  // namespace vanteo::analysis
