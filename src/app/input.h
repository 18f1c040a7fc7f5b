#pragma once

// The user's input while a handler waits, by one rule per system (input_posix.cpp, input_win.cpp):
// the clicks and keys meant for the window's controls go, the window system's own messages stay.
namespace vanteo {

/// Drops the presses, clicks and keys meant for the controls that the window system has queued for
/// the program and that no handler has seen yet; everything else stays queued, in its order, the
/// keys that the system acts on itself among it (Alt+F4 on Windows; on X the window manager takes
/// those before the program sees them).
void drop_queued_input();

/// A turn for the window system while a handler waits: the windows are drawn, moved, minimised,
/// restored and asked to close, and the system's liveness checks answered, as at rest; what the user
/// clicks or types meanwhile is thrown away, and no handler of the program's starts.
void serve_window_system();

}  // namespace vanteo
