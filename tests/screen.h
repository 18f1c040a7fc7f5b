#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <vector>

namespace vanteo::test {

/// The colours of a rectangle of the screen as the display shows it now, row by row. Read over a
/// connection of its own, so that another thread may look while the window's thread is busy.
std::vector<std::uint32_t> screen_pixels(int x, int y, int width, int height);

/// Whether the top-level window `handle` (an X window's id, or an HWND) answers the window system's
/// liveness check within `limit`: on X the window manager's ping (_NET_WM_PING) comes back; on
/// Windows a WM_NULL sent as Windows itself sends it (SMTO_ABORTIFHUNG) is answered, and Windows does
/// not count the window hung. From any thread.
bool answers_liveness_check(std::uintptr_t handle, std::chrono::milliseconds limit);

/// A black window of the test's own over a rectangle of the screen, above every other, for as long
/// as it lives; made and handled on a thread or connection of its own.
class Cover {
public:
    Cover(int x, int y, int width, int height);
    ~Cover();
    Cover(const Cover&) = delete;
    Cover& operator=(const Cover&) = delete;

private:
    struct Window;
    std::unique_ptr<Window> window_;
};

}  // namespace vanteo::test
