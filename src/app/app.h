#pragma once

#include <wx/app.h>

#include <exception>

class Frame;

/// The application: builds the main window and is the one place where failures are reported.
class myApp : public wxApp {
public:
    bool OnInit() override;
    bool OnExceptionInMainLoop() override;

    Frame* frame = nullptr;
};

wxDECLARE_APP(myApp);

namespace vanteo {
/// Writes a failure, with its type and text, to the standard error stream.
void report_failure(std::exception_ptr failure);
}  // namespace vanteo
