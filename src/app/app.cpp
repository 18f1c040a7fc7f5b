#include "app/app.h"

#include "app/failure.h"
#include "app/frame.h"

bool myApp::OnInit() {
    frame = new Frame(settings_);
    // A published notice has closed the window already; the event loop then ends at once.
    if (!frame->retired()) frame->Show();
    return true;
}

namespace {

// The main window whose button was pressed.
Frame* pressed_in(const wxEvent& event) {
    if (event.GetEventType() != wxEVT_BUTTON) return nullptr;
    const auto* button = wxDynamicCast(event.GetEventObject(), wxWindow);
    return button ? dynamic_cast<Frame*>(wxGetTopLevelParent(const_cast<wxWindow*>(button))) : nullptr;
}

}  // namespace

void myApp::CallEventHandler(wxEvtHandler* handler, wxEventFunctor& functor, wxEvent& event) const {
    Frame* const window = pressed_in(event);
    if (!window) {
        wxApp::CallEventHandler(handler, functor, event);
        return;
    }
    vanteo::Press& press = window->press();
    if (!press.begin()) return;   // another press's handler runs: this one starts nothing
    bool failed = false;
    try {
        wxApp::CallEventHandler(handler, functor, event);
    } catch (const WindowClosed&) {
        // The user's own doing, not a failure: the window closes next.
    } catch (...) {
        // The handler that failed has ended; the window goes on working.
        failed = true;
        vanteo::report_failure(press.stage(), std::current_exception(), window);
    }
    press.end(failed);
}

bool myApp::OnExceptionInMainLoop() {
    vanteo::report_failure(vanteo::Stage::other, std::current_exception(), frame);
    return true;
}
