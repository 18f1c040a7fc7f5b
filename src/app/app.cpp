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

void myApp::CallEventHandler(wxEvtHandler* handler, wxEventFunctor& functor, wxEvent& event) const {
    if (event.GetEventType() != wxEVT_BUTTON) {
        wxApp::CallEventHandler(handler, functor, event);
        return;
    }
    try {
        wxApp::CallEventHandler(handler, functor, event);
    } catch (...) {
        // The handler that failed has ended; the window goes on working.
        const bool analysis = frame && event.GetEventObject() == frame->an1;
        vanteo::report_failure(analysis ? vanteo::Stage::analysis : vanteo::Stage::download,
                               std::current_exception(), settings_, frame);
    }
    // The window did not respond while a press handler waited; the toolkit has queued what the user
    // did meanwhile, and carried out now it would repeat a download or an analysis.
    vanteo::drop_queued_input();
}

bool myApp::OnExceptionInMainLoop() {
    vanteo::report_failure(vanteo::Stage::other, std::current_exception(), settings_, frame);
    return true;
}
