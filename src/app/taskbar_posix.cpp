#include "app/taskbar.h"

namespace vanteo::taskbar {

// Linux's desktops have no standard for a window's progress.
void show(void*, const Shown&) {}

}  // namespace vanteo::taskbar
