#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace vanteo::proxy {

/// Proxy settings in the form Windows keeps them for the user (Internet Options, WinHTTP).
struct Settings {
    // "host:port" for every scheme, or entries such as "http=host:port;https=host:port;socks=host:port";
    // a proxy script's answer, "host:port; host2:port", has the first form. Empty: no proxy.
    std::string proxy;
    // Hosts reached directly: "<local>;*.example.com;10.*", separated by ';', ',' or spaces.
    std::string bypass;
};

/// The proxy through which to fetch `address`, in libcurl's form ("http://host:port",
/// "socks4://host:port"), or "" to connect directly.
std::string choose(const Settings& settings, std::string_view address);

/// The system's choice for `address`: a proxy as choose() gives it, or "" for none. Nothing where
/// the system leaves the choice to libcurl, which on POSIX reads http_proxy, https_proxy and no_proxy.
std::optional<std::string> system_proxy_for(const std::string& address);

}  // namespace vanteo::proxy
