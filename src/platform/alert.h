#pragma once

#include <string>

namespace vanteo::platform {

/// Where the standard error stream reaches no reader (no handle, or one that is not a console, a
/// file or a pipe, as for a Windows program started from Explorer), shows `text` under `title` in
/// the system's message box, owned by the native window `owner` (or none), and returns once it is
/// closed. Where the stream is read it does nothing.
void alert_if_unread(const std::string& title, const std::string& text, void* owner);

}  // namespace vanteo::platform
