#include "platform/browser.h"

#include "platform/http.h"

#include "platform/wide_win.h"

#include <shellapi.h>

namespace vanteo::platform {

bool open_in_browser(const std::string& address) {
    // ShellExecute opens whatever it is given, programs and files included: hand it web
    // addresses only.
    if (!http::is_web_address(address)) return false;
    const auto wide = decode_strict(CP_UTF8, address);
    if (!wide) return false;
    // Values above 32 mean success; the handle itself means nothing.
    const auto result = ShellExecuteW(nullptr, L"open", wide->c_str(), nullptr, nullptr, SW_SHOWNORMAL);
    return reinterpret_cast<INT_PTR>(result) > 32;
}

}  // namespace vanteo::platform
