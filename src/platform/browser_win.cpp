#include "platform/browser.h"

#include "platform/http.h"

#define WIN32_LEAN_AND_MEAN
#include <windows.h>
#include <shellapi.h>

#include <string_view>

namespace vanteo::platform {

bool open_in_browser(const std::string& address) {
    // ShellExecute opens whatever it is given, programs and files included: hand it web
    // addresses only.
    if (!http::is_web_address(address) || address.size() > 0x7FFFFFFF) return false;
    const int length = MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, address.data(),
                                           static_cast<int>(address.size()), nullptr, 0);
    if (length <= 0) return false;
    std::wstring wide(static_cast<size_t>(length), L'\0');
    MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, address.data(), static_cast<int>(address.size()),
                        wide.data(), length);
    // Values above 32 mean success; the handle itself means nothing.
    const auto result = ShellExecuteW(nullptr, L"open", wide.c_str(), nullptr, nullptr, SW_SHOWNORMAL);
    return reinterpret_cast<INT_PTR>(result) > 32;
}

}  // namespace vanteo::platform
