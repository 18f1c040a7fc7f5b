// The baseline for start-up: what any wxWidgets program pays to show a window of vanteo's size.
#include <wx/app.h>
#include <wx/frame.h>
#include <wx/panel.h>

class MinimalApp : public wxApp {
public:
    bool OnInit() override {
        auto* frame = new wxFrame(nullptr, wxID_ANY, "minimal", wxDefaultPosition, wxSize(460, 415));
        new wxPanel(frame);
        frame->Show();
        return true;
    }
};

wxIMPLEMENT_APP(MinimalApp);
