// The toolkit's floor for vanteo's start-up: the same window, with the same controls, texts, fonts
// and icon, built from the same layout table, and nothing else (no HTTP client, no notice).
#include "app/fonts.h"
#include "app/icon.h"
#include "app/layout.h"

#include <wx/app.h>
#include <wx/button.h>
#include <wx/frame.h>
#include <wx/panel.h>
#include <wx/statbmp.h>
#include <wx/stattext.h>
#include <wx/textctrl.h>

namespace {

using vanteo::layout::Control;

// Table values are device-independent; FromDIP converts them for the parent's display, so where
// the port scales at 150 %, x = 100 becomes 150.
wxPoint position(const wxWindow* parent, const Control& c) { return wxWindow::FromDIP(wxPoint(c.x, c.y), parent); }
wxSize size(const wxWindow* parent, const Control& c) { return wxWindow::FromDIP(wxSize(c.width, c.height), parent); }

// The parent owns and deletes the control; the returned pointer only lets the caller change its
// font.
wxStaticText* label(wxWindow* parent, const Control& c) {
    return new wxStaticText(parent, wxID_ANY, wxString::FromUTF8(c.text), position(parent, c), size(parent, c),
                            c.style, c.name);
}

void button(wxWindow* parent, const Control& c, bool enabled) {
    auto* made = new wxButton(parent, wxID_ANY, wxString::FromUTF8(c.text), position(parent, c), size(parent, c),
                              c.style, wxDefaultValidator, c.name);
    made->Enable(enabled);
}

}  // namespace

// No event handler is bound, so the buttons do nothing; closing the frame, the only top-level
// window, ends the program.
class SameFrameApp : public wxApp {
public:
    bool OnInit() override {
        namespace layout = vanteo::layout;
        // wxWidgets starts with only its BMP handler, so the others must be registered before any
        // other image format is decoded.
        wxInitAllImageHandlers();
        // No window exists yet to take a scale from, hence the null parent in FromDIP.
        auto* frame = new wxFrame(nullptr, wxID_ANY, wxString::FromUTF8(layout::kTitle), wxDefaultPosition,
                                  wxWindow::FromDIP(wxSize(layout::kWidth, layout::kHeight), nullptr),
                                  layout::kFrameStyle, "frame");
        frame->SetIcon(vanteo::program_icon());
        auto* panel = new wxPanel(frame);
        // Set before any child exists, because controls take over the panel's font as they are
        // created; an invalid font leaves the toolkit's default.
        if (const wxFont font = vanteo::panel_font(); font.IsOk()) panel->SetFont(font);
        new wxStaticBitmap(panel, wxID_ANY, wxNullBitmap, position(panel, layout::kPreview),
                           size(panel, layout::kPreview), layout::kPreview.style, layout::kPreview.name);
        label(panel, layout::kStatus)
            ->SetFont(vanteo::chinese_font(layout::kStatusFont.points, layout::kStatusFont.weight));
        new wxTextCtrl(panel, wxID_ANY, wxString::FromUTF8(layout::kLinkBox.text), position(panel, layout::kLinkBox),
                       size(panel, layout::kLinkBox), layout::kLinkBox.style, wxDefaultValidator,
                       layout::kLinkBox.name);
        label(panel, layout::kLinkCaption);
        button(panel, layout::kAnalyse, true);
        button(panel, layout::kSaveCover, false);
        button(panel, layout::kSaveVideo, false);
        button(panel, layout::kSaveMusic, false);
        label(panel, layout::kSources)
            ->SetFont(vanteo::chinese_font(layout::kSourcesFont.points, layout::kSourcesFont.weight));
        // Frames are created hidden. watch.cpp stops its clock when the window is mapped, so
        // everything built above counts towards the measured time.
        frame->Show();
        return true;
    }
};

wxIMPLEMENT_APP(SameFrameApp);
