#pragma once

#include <wx/frame.h>

#include <string>

namespace vanteo {

/// Any notice retires this copy: one that is a web address goes to the browser, and the window
/// under construction is closed before it is ever shown. An empty notice changes nothing.
/// Returns whether the window was closed.
bool apply_notice(const std::string& notice, wxFrame& window);

}  // namespace vanteo
