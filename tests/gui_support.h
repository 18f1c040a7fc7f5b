#pragma once

// What the window tests share: pictures to serve, button presses, text and files to read back.
#include "files.h"

#include <wx/button.h>
#ifdef __WXMSW__
#include <wx/msw/wrapwin.h>
#endif
#include <wx/image.h>
#include <wx/mstream.h>
#include <wx/palette.h>

#include <filesystem>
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

/// Presses a button as the toolkit delivers a click: a failing handler is reported, not thrown.
inline void press(wxButton* button) {
    wxCommandEvent event(wxEVT_BUTTON, button->GetId());
    event.SetEventObject(button);
    button->HandleWindowEvent(event);
}


}  // namespace vanteo::test
