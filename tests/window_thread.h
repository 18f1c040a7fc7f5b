#pragma once

#include <functional>

namespace vanteo::test {

/// Readies on_window_thread(); called on the window's thread before another thread uses it.
void prepare_window_thread();

/// Runs `work` on the window's thread, called from another: at the window's next turn while a
/// handler waits, as the window system's own requests are. Returns once it has run; throws when it
/// has not within ten seconds.
void on_window_thread(const std::function<void()>& work);

}  // namespace vanteo::test
