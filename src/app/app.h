#pragma once

#include "app/settings.h"

#include <wx/app.h>

#include <exception>
#include <utility>

class Frame;

/// The application: builds the main window and is the one place where a handler's failures are
/// reported. main() makes it, with the settings of the build, and hands it to the toolkit.
class myApp : public wxApp {
public:
    explicit myApp(vanteo::Settings settings) : settings_(std::move(settings)) {}

    bool OnInit() override;
    bool OnExceptionInMainLoop() override;
    /// Runs a handler. A button's failure is reported here, with what the press was for; then what
    /// the user did while it ran is dropped.
    void CallEventHandler(wxEvtHandler* handler, wxEventFunctor& functor, wxEvent& event) const override;

    Frame* frame = nullptr;

private:
    vanteo::Settings settings_;
};
