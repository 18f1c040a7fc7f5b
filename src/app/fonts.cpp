#include "app/fonts.h"

#ifdef __WXMSW__
#include <wx/msw/wrapwin.h>
#endif

namespace vanteo {

#ifdef __WXMSW__
namespace {

int CALLBACK note_found(const LOGFONTW*, const TEXTMETRICW*, DWORD, LPARAM found) {
    *reinterpret_cast<bool*>(found) = true;
    return 0;
}

// Asked by name, GDI lists only that face's fonts: no enumeration of every face at start.
bool installed(const wchar_t* face) {
    LOGFONTW wanted{};
    wanted.lfCharSet = DEFAULT_CHARSET;
    wcsncpy(wanted.lfFaceName, face, LF_FACESIZE - 1);
    bool found = false;
    const HDC screen = GetDC(nullptr);
    EnumFontFamiliesExW(screen, &wanted, note_found, reinterpret_cast<LPARAM>(&found), 0);
    ReleaseDC(nullptr, screen);
    return found;
}

}  // namespace

wxString chinese_face() {
    // Windows 7 has YaHei only in its older form; left to itself, the system would put an
    // unrelated face in the UI form's place, whose text may not fit the fixed boxes.
    if (!installed(L"Microsoft YaHei UI") && installed(L"Microsoft YaHei")) return "Microsoft YaHei";
    return "Microsoft YaHei UI";
}
#endif

wxFont chinese_font(int points, int weight) {
    wxFontInfo info(points);
    info.Family(wxFONTFAMILY_SWISS).Style(wxFONTSTYLE_NORMAL).Weight(weight);
#ifdef __WXMSW__
    info.FaceName(chinese_face()).Encoding(wxFONTENCODING_CP936);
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
