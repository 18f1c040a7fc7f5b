#include "app/notice.h"

#include "platform/browser.h"
#include "platform/charset.h"
#include "platform/http.h"

#include <algorithm>
#include <cctype>

namespace vanteo {
namespace {

bool starts_with_web_scheme(const std::string& text) {
    const auto starts_with = [&](std::string_view prefix) {
        return text.size() >= prefix.size() &&
               std::equal(prefix.begin(), prefix.end(), text.begin(),
                          [](char p, char t) { return p == std::tolower(static_cast<unsigned char>(t)); });
    };
    return starts_with("http://") || starts_with("https://");
}

}  // namespace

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
    if (starts_with_web_scheme(notice)) platform::open_in_browser(notice);
    window.Destroy();
    return true;
}

}  // namespace vanteo
