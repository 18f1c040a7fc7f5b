#pragma once

#include <string>

namespace vanteo::platform {

/// Asks the user's default web browser to open an http or https address, handed over as one
/// argument and never through a shell. A browser that cannot be started is not reported.
void open_in_browser(const std::string& address);

}  // namespace vanteo::platform
