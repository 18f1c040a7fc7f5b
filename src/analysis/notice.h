#pragma once

#include "platform/http.h"

#include <string>

namespace vanteo::analysis {

/// The notice published for this copy: the answer at `address` decoded by its charset, exactly
/// as it arrives, status not examined. Throws when the request fails.
std::string fetch_notice(const std::string& address, const http::Context& context);

}  // namespace vanteo::analysis
