#pragma once

namespace vanteo {

/// Drops the presses, clicks and keys that the window system has queued for the program and
/// that no handler has seen yet; everything else stays queued, in its order.
void drop_queued_input();

/// A turn for the window system while a handler waits: the windows are drawn, moved, minimised,
/// restored and asked to close, and the system's liveness checks answered, as at rest; what the user
/// clicks or types meanwhile is thrown away, and no handler of the program's starts.
void serve_window_system();

}  // namespace vanteo
