#include "platform/browser.h"

#include "platform/http.h"

#include "platform/wide_win.h"

#include <shellapi.h>

namespace vanteo::platform {

void open_in_browser(const std::string& address) {
    // ShellExecute opens whatever it is given, programs and files included: hand it web
    // addresses only.
    if (!http::is_web_address(address)) return;
    const auto wide = decode_strict(CP_UTF8, address);
    if (!wide) return;
    ShellExecuteW(nullptr, L"open", wide->c_str(), nullptr, nullptr, SW_SHOWNORMAL);
}

}  // namespace vanteo::platform
