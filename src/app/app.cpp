#include "app/app.h"

#include "app/failure.h"
#include "app/frame.h"
#include "app/input.h"

bool myApp::OnInit() {
    frame = new Frame(settings_);
    // A published notice has closed the window already; the event loop then ends at once.
    if (!frame->retired()) frame->Show();
    return true;
}

namespace {

// The main window whose button was pressed.
Frame* pressed_in(const wxEvent& event) {
    const auto* button = wxDynamicCast(event.GetEventObject(), wxWindow);
    return button ? dynamic_cast<Frame*>(wxGetTopLevelParent(const_cast<wxWindow*>(button))) : nullptr;
}

}  // namespace

void myApp::CallEventHandler(wxEvtHandler* handler, wxEventFunctor& functor, wxEvent& event) const {
    Frame* const window = event.GetEventType() == wxEVT_BUTTON ? pressed_in(event) : nullptr;
    if (!window) {
        wxApp::CallEventHandler(handler, functor, event);
        return;
    }
    // One press at a time: what reaches a button while another press waits (a click posted to it,
    // which the window system's turns deliver) starts nothing.
    if (window->pressing()) return;
    window->press_begins();
    bool failed = false;
    try {
        wxApp::CallEventHandler(handler, functor, event);
    } catch (const WindowClosed&) {
        // The user's own doing, not a failure: the window closes next.
    } catch (...) {
        // The handler that failed has ended; the window goes on working.
        failed = true;
        vanteo::report_failure(window->stage(), std::current_exception(), window);
    }
    // What the user did while the handler waited, and the window system has queued since its last
    // turn: carried out now, it would repeat a download or an analysis.
    vanteo::drop_queued_input();
    window->press_ends(failed);
}

bool myApp::OnExceptionInMainLoop() {
    vanteo::report_failure(vanteo::Stage::other, std::current_exception(), frame);
    return true;
}
