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
    /// Runs a handler; a button's inside its window's press, one at a time. A button's failure is
    /// reported here, with what the press was doing.
    void CallEventHandler(wxEvtHandler* handler, wxEventFunctor& functor, wxEvent& event) const override;

    Frame* frame = nullptr;

private:
    vanteo::Settings settings_;
};
