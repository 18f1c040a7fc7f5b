#pragma once

namespace vanteo {

/// Drops the presses, clicks and keys that the window system has queued for the program and
/// that no handler has seen yet; everything else stays queued, in its order.
void drop_queued_input();

}  // namespace vanteo
