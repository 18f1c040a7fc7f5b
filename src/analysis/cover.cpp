/*
 * Gets a cover's bytes and works out the size to show them at. fetch_cover rewrites the address,
 * then makes the request and throws on a bad final status. preview_size is separate arithmetic on
 * sides the caller already knows.
 */
#include "analysis/cover.h"

#include "platform/http.h"

#include <stdexcept>

namespace vanteo::analysis {

std::string cover_fetch_address(std::string_view cover) {
    static constexpr std::string_view kFrom = ".webp", kTo = ".jpg";
    std::string out;
    out.reserve(cover.size());
    // Each pass copies up to the match and drops it from the view, so "a.webp?b.webp" gives
    // "a.jpg?b.jpg".
    for (size_t at; (at = cover.find(kFrom)) != std::string_view::npos; cover.remove_prefix(at + kFrom.size())) {
        out.append(cover.substr(0, at));
        out.append(kTo);
    }
    out.append(cover);
    return out;
}

std::string fetch_cover(std::string_view cover, const http::Context& context) {
    http::Options options;
    options.decompress = false;
    options.strict_address = true;
    options.redirects = http::Redirects::only_301_302_303_307;
    options.max_redirects = 10;
    const http::Response response = http::get(cover_fetch_address(cover), context, options);
    // A 308 is not followed, so it ends here as an error.
    if (response.head.status < 200 || response.head.status > 299)
        throw http::Error("cover answered with status " + std::to_string(response.head.status));
    return response.body;
}

Size preview_size(int width, int height, int side) {
    // Divide first, then multiply, in double precision: 15 × 11 gives 219, not 220.
    const double w = width, h = height;
    // A square takes the second branch and gives side × side. With side 300, 1000 × 1 gives a
    // height of 0.3, cut to 0, and throws below.
    const Size size = width - height > 0 ? Size{side, static_cast<int>(h / w * side)}
                                         : Size{static_cast<int>(w / h * side), side};
    if (size.width <= 0 || size.height <= 0)
        throw std::runtime_error("cover of " + std::to_string(width) + "x" + std::to_string(height) +
                                 " cannot be scaled to a visible preview");
    return size;
}

}  // namespace vanteo::analysis
