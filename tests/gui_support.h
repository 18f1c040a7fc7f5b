#pragma once

// What the window tests share: pictures to serve, button presses, text and files to read back.
#include "app/frame.h"
#include "files.h"
#include "pki.h"

#include <wx/button.h>
#ifdef __WXMSW__
#include <wx/msw/wrapwin.h>
#endif
#include <wx/image.h>
#include <wx/mstream.h>
#include <wx/palette.h>

#include <wx/app.h>
#include <wx/utils.h>
#include <wx/weakref.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <string>

namespace vanteo::test {

inline std::string utf8(const wxString& text) { return std::string(text.utf8_str()); }

/// The Windows build runs under Wine, which does not do all that Windows does.
inline bool under_wine() {
#ifdef __WXMSW__
    const HMODULE ntdll = GetModuleHandleW(L"ntdll.dll");
    return ntdll && GetProcAddress(ntdll, "wine_get_version");
#else
    return false;
#endif
}

/// A picture of w × h in one colour, encoded as a cover host would serve it.
inline std::string picture(int w, int h, wxBitmapType type = wxBITMAP_TYPE_PNG) {
    wxImage image(w, h);
    image.SetRGB(wxRect(0, 0, w, h), 200, 30, 30);
    // GIF is written only from a palette.
    unsigned char red = 200, green = 30, blue = 30;
    if (type == wxBITMAP_TYPE_GIF) image.SetPalette(wxPalette(1, &red, &green, &blue));
    wxMemoryOutputStream out;
    image.SaveFile(out, type);
    std::string bytes(out.GetLength(), '\0');
    out.CopyTo(bytes.data(), bytes.size());
    return bytes;
}

/// A main window asking the service at `service_prefix` and no notice, destroyed with the test's scope
/// unless it was closed before.
struct Window {
    explicit Window(const std::string& service_prefix)
        : frame(new Frame({service_prefix, "", shared_ca()})), alive(frame) {}
    ~Window() {
        if (alive) alive->Destroy();
        wxTheApp->ProcessIdle();
    }
    Window(const Window&) = delete;
    Window& operator=(const Window&) = delete;
    Frame* frame;
    wxWeakRef<Frame> alive;   // null once the toolkit has deleted a window closed by the test
};

/// Lets the toolkit handle and draw what is pending, as the event loop would at rest, until `done`
/// holds or ten seconds have passed; returns whether it holds.
inline bool settle_until(const std::function<bool()>& done) {
    for (const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(10);; wxMilliSleep(10)) {
        wxTheApp->Yield(true);
        if (done()) return true;
        if (std::chrono::steady_clock::now() > end) return false;
    }
}

/// True once `control` has the keyboard.
inline std::function<bool()> focus_in(const wxWindow* control) {
    return [control] { return wxWindow::FindFocus() == control; };
}

/// Presses a button as the toolkit delivers a click: a failing handler is reported, not thrown.
inline void press(wxButton* button) {
    wxCommandEvent event(wxEVT_BUTTON, button->GetId());
    event.SetEventObject(button);
    button->HandleWindowEvent(event);
}


}  // namespace vanteo::test
