#pragma once

// What a press of one of the window's buttons is, from the event dispatch's begin to its end.
#include "app/stage.h"
#include "app/taskbar.h"
#include "download/download.h"
#include "platform/http.h"

#include <stdexcept>

class wxTopLevelWindow;

/// Ends a press's wait when the window is closed meanwhile; no failure.
class WindowClosed : public std::runtime_error {
public:
    WindowClosed() : std::runtime_error("the window was closed while it waited") {}
};

namespace vanteo {

/// The presses of one window: one at a time, what the running one is doing, a close asked for
/// while it waits, and the window's taskbar button, which shows how far it has come.
class Press {
public:
    /// The presses of `window`, which owns this object.
    explicit Press(wxTopLevelWindow& window);

    // The event dispatch, around each press's handler:
    /// Whether a press may begin: not while another one's handler runs, whose turns deliver what
    /// reaches a button meanwhile (a click posted to it).
    bool begin();
    /// What the running or last handler was doing, as its steps said: what a failure is reported as.
    Stage stage() const { return stage_; }
    /// The handler has ended, by a failure or not: what the user did while it waited goes, and the
    /// window closes if it was asked to meanwhile.
    void end(bool failed);

    // The handlers:
    /// A step begins.
    void doing(Stage stage);
    /// How far a download's file has come.
    void moved(const FileProgress& progress);
    /// The turns of the handler's requests: the window system is served, and a close asked for
    /// ends the request with WindowClosed.
    http::Turns turns();

    // The window:
    /// A close is asked for: whether it waits for the running handler, which closes the window as it
    /// ends.
    bool holds_close();

    /// What the taskbar button was last given to show.
    const taskbar::Shown& taskbar() const { return button_.shown(); }

private:
    void take_turn();

    wxTopLevelWindow& window_;
    bool running_ = false;
    bool close_asked_ = false;
    Stage stage_ = Stage::other;
    taskbar::Progress progress_;
    taskbar::Button button_;
};

}  // namespace vanteo
