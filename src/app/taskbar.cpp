#include "app/taskbar.h"

#include <algorithm>

namespace vanteo::taskbar {

void Progress::begin(Stage stage) {
    stage_ = stage;
    waiting_ = true;
    shown_ = {State::indeterminate};
}

void Progress::moved(const FileProgress& progress) {
    if (!waiting_ || stage_ != Stage::download || !progress.length || *progress.length == 0) return;
    // A body may run past what its head announced; the button is never fuller than full.
    shown_ = {State::fraction, std::min(progress.arrived, *progress.length), *progress.length};
}

void Progress::end(bool failed) {
    if (waiting_ && failed && stage_ == Stage::download)
        shown_.state = State::error;   // at the fraction it had reached
    else
        shown_ = {};
    waiting_ = false;
}

void Button::show(const Shown& shown) {
    // Each call goes to Explorer's process; a turn that changes nothing makes none.
    if (given_ && shown == shown_) return;
    shown_ = shown;
    // A button that does not exist yet refuses; the next turn tries again.
    given_ = give();
}

}  // namespace vanteo::taskbar
