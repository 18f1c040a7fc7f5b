#include "app/press.h"

#include "app/input.h"

#include <wx/toplevel.h>

#include <chrono>

namespace vanteo {
namespace {

// How often a press that waits on the network gives the window system its turn: well within the
// 100 ms in which a window still feels alive, and rarely enough to cost a download nothing.
constexpr std::chrono::milliseconds kTurnInterval{50};

}  // namespace

Press::Press(wxTopLevelWindow& window) : window_(window), button_(window.GetHandle()) {}

bool Press::begin() {
    if (running_) return false;
    running_ = true;
    stage_ = Stage::other;
    return true;
}

void Press::end(bool failed) {
    // What the user did while the handler waited, and the window system has queued since its last
    // turn: carried out now, it would repeat a download or an analysis.
    drop_queued_input();
    running_ = false;
    progress_.end(failed);
    button_.show(progress_.shown());
    if (close_asked_) window_.Close(true);
}

void Press::doing(Stage stage) {
    stage_ = stage;
    progress_.begin(stage);
    button_.show(progress_.shown());
}

void Press::moved(const FileProgress& progress) { progress_.moved(progress); }

http::Turns Press::turns() {
    http::Turns turns;
    turns.take = [this] { take_turn(); };
    turns.interval = kTurnInterval;
    return turns;
}

void Press::take_turn() {
    button_.show(progress_.shown());
    serve_window_system();
    if (close_asked_) throw WindowClosed();
}

bool Press::holds_close() {
    if (!running_) return false;
    // The handler's next turn ends its request; the window goes once the handler has unwound.
    close_asked_ = true;
    return true;
}

}  // namespace vanteo
