#include "app/app.h"

#include "app/frame.h"
#include "app/input.h"

#include <iostream>
#include <memory>
#include <typeinfo>

#ifdef __GNUG__
#include <cxxabi.h>
#endif

namespace vanteo {
namespace {

std::string type_name(const std::type_info& type) {
#ifdef __GNUG__
    int status = 0;
    const std::unique_ptr<char, void (*)(void*)> name(abi::__cxa_demangle(type.name(), nullptr, nullptr, &status),
                                                      std::free);
    if (status == 0 && name) return name.get();
#endif
    return type.name();
}

}  // namespace

void report_failure(std::exception_ptr failure) {
    try {
        std::rethrow_exception(failure);
    } catch (const std::exception& e) {
        std::cerr << "vanteo: " << type_name(typeid(e)) << ": " << e.what() << std::endl;
    } catch (...) {
        std::cerr << "vanteo: unknown failure" << std::endl;
    }
}

}  // namespace vanteo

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
    // The window did not respond while a press handler waited; the toolkit has queued what the user
    // did meanwhile, and carried out now it would repeat a download or an analysis.
    try {
        wxApp::CallEventHandler(handler, functor, event);
    } catch (...) {
        vanteo::drop_queued_input();
        throw;
    }
    vanteo::drop_queued_input();
}

bool myApp::OnExceptionInMainLoop() {
    // The handler that failed has ended; the window goes on working.
    vanteo::report_failure(std::current_exception());
    return true;
}
