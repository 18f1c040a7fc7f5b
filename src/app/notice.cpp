#include "app/notice.h"

#include "platform/browser.h"
#include "platform/charset.h"
#include "platform/http.h"

namespace vanteo {

std::string fetch_notice(const std::string& address, const std::string& ca_file) {
    http::Options options;
    options.ca_file = ca_file;
    const http::Response response = http::get(address, options);
    return charset::to_utf8(response.body, charset::from_content_type(response.head.content_type));
}

bool apply_notice(const std::string& notice, wxFrame& window) {
    if (notice.empty()) return false;
    // Handed over unchanged, white space and line ends included; whether a browser started is
    // not ours to report.
    if (http::is_web_address(notice)) platform::open_in_browser(notice);
    window.Destroy();
    return true;
}

}  // namespace vanteo
