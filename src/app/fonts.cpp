#include "app/fonts.h"

namespace vanteo {

wxFont chinese_font(int points, int weight) {
    wxFontInfo info(points);
    info.Family(wxFONTFAMILY_SWISS).Style(wxFONTSTYLE_NORMAL).Weight(weight);
#ifdef __WXMSW__
    info.FaceName("Microsoft YaHei UI").Encoding(wxFONTENCODING_CP936);
#else
    // Named, not looked up: enumerating the system's faces costs more of the start than anything
    // else we do, and fontconfig substitutes the nearest CJK face where this one is missing.
    // WenQuanYi Micro Hei's line height is close to YaHei's, so the fixed boxes hold their lines.
    info.FaceName("WenQuanYi Micro Hei");
#endif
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
