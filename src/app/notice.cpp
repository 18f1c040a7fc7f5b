#include "app/notice.h"

#include "platform/browser.h"
#include "platform/address.h"

namespace vanteo {

bool apply_notice(const std::string& notice, wxFrame& window) {
    if (notice.empty()) return false;
    // Handed over unchanged, white space and line ends included; whether a browser started is
    // not ours to report.
    if (http::is_web_address(notice)) platform::open_in_browser(notice);
    window.Destroy();
    return true;
}

}  // namespace vanteo
