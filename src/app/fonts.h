#pragma once

#include <wx/font.h>

namespace vanteo {

#ifdef __WXMSW__
/// "Microsoft YaHei UI", or "Microsoft YaHei" where the system has only that older form (Windows 7).
wxString chinese_face();
#endif

/// chinese_face() in CP936 on Windows; elsewhere a CJK face of similar metrics.
wxFont chinese_font(int points, int weight);

/// The panel's default font: wx's own where it is the Windows 9 pt one; elsewhere a CJK face at
/// 9 pt, since a larger default font cuts "视频链接：" in its 61 px box.
wxFont panel_font();

}  // namespace vanteo
