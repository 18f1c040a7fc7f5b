#pragma once

#include "app/settings.h"

#include <wx/app.h>

#include <exception>
#include <utility>

class Frame;

/// The application: builds the main window and is the one place where failures are reported.
/// main() makes it, with the settings of the build, and hands it to the toolkit.
class myApp : public wxApp {
public:
    explicit myApp(vanteo::Settings settings) : settings_(std::move(settings)) {}

    bool OnInit() override;
    bool OnExceptionInMainLoop() override;
    /// Runs a handler; after a button's, drops what the user did while it ran.
    void CallEventHandler(wxEvtHandler* handler, wxEventFunctor& functor, wxEvent& event) const override;

    Frame* frame = nullptr;

private:
    vanteo::Settings settings_;
};

namespace vanteo {
/// Writes a failure, with its type and text, to the standard error stream.
void report_failure(std::exception_ptr failure);
}  // namespace vanteo
