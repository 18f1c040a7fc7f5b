#pragma once

#include "app/settings.h"

#include <wx/button.h>
#include <wx/frame.h>
#include <wx/panel.h>
#include <wx/statbmp.h>
#include <wx/stattext.h>
#include <wx/textctrl.h>

#include <string>

/// The main window: fixed controls on one panel, a handler per button.
class Frame : public wxFrame {
public:
    /// Builds the window and asks for the notice at settings.notice_address, unless it is empty.
    explicit Frame(vanteo::Settings settings);

    wxPanel* qdck = nullptr;
    wxStaticBitmap* tpk1 = nullptr;
    wxStaticText* bq2 = nullptr;
    wxTextCtrl* bjk1 = nullptr;
    wxStaticText* bq1 = nullptr;
    wxButton* an1 = nullptr;
    wxButton* an2 = nullptr;
    wxButton* an3 = nullptr;
    wxButton* an4 = nullptr;
    wxStaticText* bq4 = nullptr;

    void an1_anbdj(wxCommandEvent& event);
    void an2_anbdj(wxCommandEvent& event);
    void an3_anbdj(wxCommandEvent& event);
    void an4_anbdj(wxCommandEvent& event);

    /// A published notice has closed the window during its construction.
    bool retired() const { return retired_; }

private:
    int preview_side() const;
    void show_preview(const wxBitmap& cover);
    void set_status(const char* text);
    void save(const char* pressed_line, const std::string& link, const char* extension);

    vanteo::Settings settings_;
    bool retired_ = false;
};
