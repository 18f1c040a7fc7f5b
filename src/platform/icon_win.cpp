#include "platform/icon.h"

#include "platform/self.h"
#include "platform/vanteo_icon.xpm"

#include <wx/settings.h>

namespace vanteo::platform {

wxIcon program_icon() {
    // The loader reads a trailing ";N" as the icon's index, so a folder name holding a semicolon
    // would otherwise be cut there.
    const wxString name = wxString(program_file().wstring()) + ";0";
    // wx extracts the large icon only when asked for exactly its own idea of that size.
    const wxIcon icon(name, wxBITMAP_TYPE_ICO, wxSystemSettings::GetMetric(wxSYS_ICON_X),
                      wxSystemSettings::GetMetric(wxSYS_ICON_Y));
    return icon.IsOk() ? icon : wxIcon(vanteo_icon_xpm);
}

}  // namespace vanteo::platform
