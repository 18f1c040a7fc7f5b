#pragma once

#include <string_view>

namespace vanteo::test {

/// A control as the window system knows it, read on the window's thread so that another thread
/// may act on it while that one is busy.
struct OnScreen {
    int x = 0, y = 0;              // its centre, in screen coordinates
    int width = 0, height = 0;
    void* native = nullptr;        // its window handle on Windows
};

/// What a user does with the mouse and the keyboard, handed to the window system as input for the
/// program's queue; each returns once the input is queued (X: the server has taken it in), and the
/// program sees it when it next reads its queue. On X it is real input through XTEST; on Windows
/// the input messages are posted to the control, since Wine without a window manager does not
/// route SendInput's clicks to the control under the pointer.
void click(const OnScreen& control);
/// Types ASCII letters and digits into `control`, which has the keyboard.
void type_keys(const OnScreen& control, std::string_view letters);

}  // namespace vanteo::test
