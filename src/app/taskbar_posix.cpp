#include "app/taskbar.h"

namespace vanteo::taskbar {

// Linux's desktops have no standard for a window's progress.
bool Button::give() { return true; }

}  // namespace vanteo::taskbar
