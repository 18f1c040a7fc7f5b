#include "platform/browser.h"

#include "platform/address.h"

#include "platform/wide_win.h"

#include <shellapi.h>

namespace vanteo::platform {
namespace {

// Windows starts the browser with a command line that puts the address inside quotes ("%1"). A
// quote of the address's own would end them and make the rest further arguments of the browser's,
// and backslashes before the closing quote would escape it. Both are written as percent escapes,
// as a browser would send them anyway.
std::string quotable(const std::string& address) {
    std::string out;
    for (const char c : address) out += c == '"' ? std::string("%22") : std::string(1, c);
    size_t end = out.size();
    while (end > 0 && out[end - 1] == '\\') --end;
    const size_t trailing = out.size() - end;
    out.resize(end);
    for (size_t i = 0; i < trailing; ++i) out += "%5C";
    return out;
}

}  // namespace

void open_in_browser(const std::string& address) {
    // ShellExecute opens whatever it is given, programs and files included: hand it web
    // addresses only.
    if (!http::is_web_address(address)) return;
    const auto wide = decode_strict(CP_UTF8, quotable(address));
    if (!wide) return;
    ShellExecuteW(nullptr, L"open", wide->c_str(), nullptr, nullptr, SW_SHOWNORMAL);
}

}  // namespace vanteo::platform
