#pragma once

// The program's button on the Windows taskbar, which tells how far a press's wait has come: what it
// shows (Progress), and the button that shows it (Button; taskbar_win.cpp, taskbar_posix.cpp).
#include "app/stage.h"
#include "download/download.h"

#include <cstdint>
#include <memory>

namespace vanteo::taskbar {

enum class State {
    none,            // no wait, or one that ended well
    indeterminate,   // a wait of unknown length: the analysis, a download that announced none
    fraction,        // a download of announced length
    error,           // a download failed; until the next press
};

struct Shown {
    State state = State::none;
    std::uint64_t done = 0, total = 0;   // of State::fraction
    bool operator==(const Shown& other) const {
        return state == other.state && done == other.done && total == other.total;
    }
    bool operator!=(const Shown& other) const { return !(*this == other); }
};

/// What the button shows through a press's handler: a fraction and an error only of a download.
class Progress {
public:
    /// A step begins, and with it a wait of unknown length for now; an earlier failure is no longer
    /// shown.
    void begin(Stage stage);
    /// A turn of the wait: a download whose length has been announced shows how much has arrived.
    void moved(const FileProgress& progress);
    /// The handler has ended, by a failure or not.
    void end(bool failed);

    const Shown& shown() const { return shown_; }

private:
    Stage stage_ = Stage::other;
    bool waiting_ = false;
    Shown shown_;
};

/// The taskbar button of one top-level window, from Windows 7 on; elsewhere it shows nothing. It
/// keeps what it was given, for the window: the taskbar is told what changes, and all of it again
/// when it makes the button anew (Explorer restarted).
class Button {
public:
    /// The button of the window `handle` (an HWND), for as long as this object lives.
    explicit Button(void* handle);
    ~Button();
    Button(const Button&) = delete;
    Button& operator=(const Button&) = delete;

    /// Shows `shown`, unless the button shows it already.
    void show(const Shown& shown);
    /// What the button was last given to show.
    const Shown& shown() const { return shown_; }

private:
    struct System;   // the system's side: Windows' taskbar and the window's messages from it

    /// Hands shown_ to the taskbar; whether it took it.
    bool give();

    void* window_;
    std::unique_ptr<System> system_;
    Shown shown_;
    bool given_ = false;
};

}  // namespace vanteo::taskbar
