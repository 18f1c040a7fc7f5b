#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <vector>

namespace vanteo::test {

/// The colours of a rectangle of the screen as the display shows it now, row by row. Read over a
/// connection of its own, so that another thread may look while the window's thread is busy.
std::vector<std::uint32_t> screen_pixels(int x, int y, int width, int height);

/// The window system's liveness check of the top-level window `handle` (an X window's id, or an
/// HWND), asked from any thread: on X the window manager's ping (_NET_WM_PING), which must come back;
/// on Windows a WM_NULL sent as Windows itself sends it (SMTO_ABORTIFHUNG), which must be answered,
/// and Windows must not count the window hung.
class LivenessCheck {
public:
    explicit LivenessCheck(std::uintptr_t handle);
    ~LivenessCheck();
    LivenessCheck(const LivenessCheck&) = delete;
    LivenessCheck& operator=(const LivenessCheck&) = delete;

    /// How long the window took to answer, or nothing when it did not within `limit`.
    std::optional<std::chrono::microseconds> ask(std::chrono::milliseconds limit);

private:
    std::uintptr_t handle_;
    void* display_ = nullptr;   // X's connection of its own
    long token_ = 0;
};

/// Whether the window answers the liveness check within `limit`.
inline bool answers_liveness_check(std::uintptr_t handle, std::chrono::milliseconds limit) {
    return LivenessCheck(handle).ask(limit).has_value();
}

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
