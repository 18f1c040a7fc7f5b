#include "app/fonts.h"

#include <wx/fontenum.h>
#include <wx/settings.h>

namespace vanteo {
namespace {

const wxString& fallback_face() {
    static const wxString face = [] {
        // WenQuanYi Micro Hei first: its line height is close to YaHei's, so the fixed boxes hold
        // their lines; Noto's taller lines overflow the status label by a pixel.
        for (const char* candidate : {"WenQuanYi Micro Hei", "Noto Sans CJK SC", "Source Han Sans SC",
                                      "Droid Sans Fallback"})
            if (wxFontEnumerator::IsValidFacename(candidate)) return wxString(candidate);
        return wxString();
    }();
    return face;
}

}  // namespace

wxFont chinese_font(int points, int weight) {
    wxFontInfo info(points);
    info.Family(wxFONTFAMILY_SWISS).Style(wxFONTSTYLE_NORMAL).Weight(weight);
    if (wxFontEnumerator::IsValidFacename("Microsoft YaHei UI"))
        info.FaceName("Microsoft YaHei UI").Encoding(wxFONTENCODING_CP936);
    else if (!fallback_face().empty())
        info.FaceName(fallback_face());
    return wxFont(info);
}

wxFont panel_font() {
#ifdef __WXMSW__
    return wxNullFont;
#else
    return chinese_font(9, wxFONTWEIGHT_NORMAL);
#endif
}

}  // namespace vanteo
