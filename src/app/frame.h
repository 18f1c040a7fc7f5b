#pragma once

#include "app/failure.h"
#include "app/settings.h"
#include "app/taskbar.h"
#include "platform/http.h"

#include <wx/button.h>
#include <wx/frame.h>
#include <wx/panel.h>
#include <wx/statbmp.h>
#include <wx/stattext.h>
#include <wx/textctrl.h>

#include <stdexcept>
#include <string>

/// Ends a press's wait when the window is closed meanwhile; no failure.
class WindowClosed : public std::runtime_error {
public:
    WindowClosed() : std::runtime_error("the window was closed while it waited") {}
};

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

    /// The event dispatch runs each press's handler between these two: meanwhile every request the
    /// handler makes gives the window system its turns, and a close asked for ends the request with
    /// WindowClosed; once the handler has ended, by a failure or not, the window closes if it was asked to.
    void press_begins();
    void press_ends(bool failed);
    /// A press's handler runs now.
    bool pressing() const { return pressing_; }
    /// What the running or last handler was doing, as its steps said: what a failure is reported as.
    vanteo::Stage stage() const { return stage_; }
    /// What the taskbar button shows of the wait.
    const vanteo::taskbar::Progress& taskbar_progress() const { return taskbar_; }

private:
    void doing(vanteo::Stage stage);
    /// The turns for a request made while a press's handler waits.
    vanteo::http::Waiting turns();
    void take_turn(const vanteo::http::Progress& progress);
    void show_taskbar();
    void on_close(wxCloseEvent& event);

    int preview_side() const;
    void show_preview(const wxBitmap& cover);
    void set_status(const char* text);
    void save(const char* pressed_line, const std::string& link, const char* extension);

    vanteo::Settings settings_;
    bool retired_ = false;
    bool pressing_ = false;
    bool close_asked_ = false;
    vanteo::Stage stage_ = vanteo::Stage::other;
    vanteo::taskbar::Progress taskbar_;
};
