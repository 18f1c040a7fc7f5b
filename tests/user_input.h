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
/// Moves the mouse to `place`, clicking nothing.
void move_pointer(const OnScreen& place);

#ifdef _WIN32
/// Alt+F4, as a user presses it, for the window that has the keyboard. (On X the window manager
/// takes it; the program never sees it.)
void press_alt_f4();

/// A click as Wine's windows get it from the X server, as a user's click reaches them (XTEST, through
/// xdotool); SendInput's clicks go straight into Wine's own queue instead. Returns once the X server
/// has taken it in.
void click_through_x(const OnScreen& control);
#endif

}  // namespace vanteo::test
