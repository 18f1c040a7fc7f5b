#pragma once

#include <string_view>

namespace vanteo::test {

/// Where a control is on the screen, read on the window's thread so that another thread may act on
/// it while that one is busy.
struct OnScreen {
    int x = 0, y = 0;   // its centre
};

/// What a user does with the mouse and the keyboard, as real input (XTEST on X, SendInput on
/// Windows); each returns once the window system has taken it in, and the program sees it when it
/// next reads its queue.
void click(const OnScreen& control);
/// Types ASCII letters and digits into `control`, which has the keyboard.
void type_keys(const OnScreen& control, std::string_view letters);

}  // namespace vanteo::test
