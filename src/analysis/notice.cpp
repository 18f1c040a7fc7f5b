/*
 * Fetches text with default options and returns it unparsed, leaving failures to the caller.
 */
#include "analysis/notice.h"

#include "platform/http.h"

namespace vanteo::analysis {

std::string fetch_notice(const std::string& address, const http::Context& context) {
    return http::get_text(address, context, http::Options{});
}

}  // namespace vanteo::analysis
