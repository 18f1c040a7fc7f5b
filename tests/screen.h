#pragma once

#include <cstdint>
#include <vector>

namespace vanteo::test {

/// The colours of a rectangle of the screen as the display shows it now, row by row. Read over a
/// connection of its own, so that another thread may look while the window's thread is busy.
std::vector<std::uint32_t> screen_pixels(int x, int y, int width, int height);

}  // namespace vanteo::test
