/*
 * Fetches the notice text with default request options, apart from the given CA file.
 */
#include "analysis/notice.h"

#include "platform/http.h"

namespace vanteo::analysis {

std::string fetch_notice(const std::string& address, const std::string& ca_file) {
    http::Options options;
    options.ca_file = ca_file;
    return http::get_text(address, options);
}

}  // namespace vanteo::analysis
