#include "app/icon.h"

#include "app/vanteo_icon.xpm"
#include "platform/self.h"

#include <wx/log.h>
#include <wx/settings.h>

namespace vanteo {

wxIcon program_icon() {
    // The loader reads a trailing ";N" as the icon's index, so a folder name holding a semicolon
    // would otherwise be cut there.
    const wxString name = wxString(platform::program_file().wstring()) + ";0";
    // A failed load is told through the toolkit's log, which at start would be a message box.
    wxLogNull quiet;
    // wx extracts the large icon only when asked for exactly its own idea of that size.
    const wxIcon icon(name, wxBITMAP_TYPE_ICO, wxSystemSettings::GetMetric(wxSYS_ICON_X),
                      wxSystemSettings::GetMetric(wxSYS_ICON_Y));
    return icon.IsOk() ? icon : wxIcon(vanteo_icon_xpm);
}

}  // namespace vanteo
