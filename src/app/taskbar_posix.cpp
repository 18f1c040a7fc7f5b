// The taskbar button where there is none: Linux's desktops have no standard for a window's progress.
#include "app/taskbar.h"

namespace vanteo::taskbar {

struct Button::System {};

Button::Button(void* handle) : window_(handle) {}

Button::~Button() = default;

bool Button::give() { return true; }

}  // namespace vanteo::taskbar
