#pragma once

#include <wx/frame.h>

#include <string>

namespace vanteo {

/// The notice published for this copy: the answer at `address` decoded by its charset, exactly
/// as it arrives. Throws when the request fails.
std::string fetch_notice(const std::string& address, const std::string& ca_file);

/// Any notice retires this copy: one that is a web address goes to the browser, and the window
/// under construction is closed before it is ever shown. An empty notice changes nothing.
/// Returns whether the window was closed.
bool apply_notice(const std::string& notice, wxFrame& window);

}  // namespace vanteo
