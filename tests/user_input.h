#pragma once

#include <string_view>

namespace vanteo::test {

/// What a user does with the mouse and keyboard, sent to the window system as real input over a
/// connection of its own, so that another thread may act while the window's thread is busy. Each
/// returns once the window system has taken the input in; the program sees it when it next reads
/// its queue.
void click_at(int screen_x, int screen_y);
/// Types ASCII letters and digits into whichever control has the keyboard.
void type_keys(std::string_view letters);

}  // namespace vanteo::test
