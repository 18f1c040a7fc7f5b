#include "app/app.h"

#include "app/frame.h"

#include <iostream>
#include <typeinfo>

wxIMPLEMENT_APP_NO_MAIN(myApp);

namespace vanteo {

void report_failure(std::exception_ptr failure) {
    try {
        std::rethrow_exception(failure);
    } catch (const std::exception& e) {
        std::cerr << "vanteo: " << typeid(e).name() << ": " << e.what() << std::endl;
    } catch (...) {
        std::cerr << "vanteo: unknown failure" << std::endl;
    }
}

}  // namespace vanteo

bool myApp::OnInit() {
    frame = new Frame();
    frame->Show();
    return true;
}

bool myApp::OnExceptionInMainLoop() {
    // The handler that failed has ended; the window goes on working.
    vanteo::report_failure(std::current_exception());
    return true;
}
