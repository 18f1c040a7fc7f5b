/*
 * Works out which proxy, if any, serves one address. choose() breaks the address into scheme, host
 * and port, gives up with an empty string when there is no host or the bypass list matches, and
 * otherwise scans the proxy entries for the best fit. Settings are cut into views, not copies, so
 * the pieces are valid only while the Settings text lives.
 */
#include "platform/proxy.h"

#include "platform/ascii.h"

#include <algorithm>
#include <vector>

namespace vanteo::proxy {
namespace {

using ascii::lower;

// Empty pieces are dropped, so "a;;b" gives "a" and "b", and callers never see an empty entry.
std::vector<std::string_view> split(std::string_view text, std::string_view separators) {
    std::vector<std::string_view> parts;
    while (!text.empty()) {
        const size_t end = std::min(text.find_first_of(separators), text.size());
        if (end > 0) parts.push_back(text.substr(0, end));
        // The last piece has no separator after it, so end + 1 would pass the end of the text
        // without the min.
        text.remove_prefix(std::min(end + 1, text.size()));
    }
    return parts;
}

struct Target {
    std::string scheme, host, port;   // lower case; host without IPv6 brackets
};

Target parse(std::string_view address) {
    Target t;
    const size_t colon = address.find("://");
    if (colon == std::string_view::npos) return t;
    t.scheme = lower(address.substr(0, colon));
    std::string_view authority = address.substr(colon + 3);
    authority = authority.substr(0, authority.find_first_of("/?#"));
    // The last '@' ends the user information, so "user:p@ss@host" leaves "host".
    if (const size_t at = authority.rfind('@'); at != std::string_view::npos) authority.remove_prefix(at + 1);
    std::string_view host = authority, port;
    if (!host.empty() && host.front() == '[') {
        const size_t close = host.find(']');
        port = close == std::string_view::npos ? std::string_view() : host.substr(close + 1);
        // For "[::1]:8080", close is 4: the host is the 3 characters "::1", and the port loses its
        // colon on the next line.
        host = host.substr(1, close == std::string_view::npos ? std::string_view::npos : close - 1);
        if (!port.empty() && port.front() == ':') port.remove_prefix(1);
    } else if (const size_t c = host.rfind(':'); c != std::string_view::npos) {
        port = host.substr(c + 1);
        host = host.substr(0, c);
    }
    t.host = lower(host);
    t.port = port.empty() ? (t.scheme == "https" ? "443" : "80") : std::string(port);
    return t;
}

// '*' stands for any run of characters, as in Internet Options' exceptions; case is ignored.
bool glob_match(std::string_view pattern, std::string_view text) {
    // star remembers the latest '*' and resume the text position it is being tried from. On a
    // mismatch the '*' swallows one more character and matching restarts behind it: "*.b" against
    // "a.c.b" fails at 'c', then succeeds from the second dot.
    size_t p = 0, t = 0, star = std::string_view::npos, resume = 0;
    while (t < text.size()) {
        if (p < pattern.size() && pattern[p] == '*') {
            star = p++;
            resume = t;
        } else if (p < pattern.size() && lower(pattern[p]) == lower(text[t])) {
            ++p;
            ++t;
        } else if (star != std::string_view::npos) {
            p = star + 1;
            t = ++resume;
        } else {
            return false;
        }
    }
    while (p < pattern.size() && pattern[p] == '*') ++p;
    return p == pattern.size();
}

bool bypassed(std::string_view bypass, const Target& target) {
    for (std::string_view entry : split(bypass, "; ,\t\r\n")) {
        // A plain name, with no dot, is a host on the local network.
        if (entry == "<local>") {
            // The colon is looked for as well, because an IPv6 address has no dot yet is no plain
            // name.
            if (target.host.find_first_of(".:") == std::string::npos) return true;
            continue;
        }
        if (const size_t colon = entry.find("://"); colon != std::string_view::npos) {
            if (lower(entry.substr(0, colon)) != target.scheme) continue;
            entry.remove_prefix(colon + 3);
        }
        // An entry with a colon is compared with "host:port", so "example.com:8080" matches on
        // that port alone. An IPv6 host has colons of its own and is compared without its port.
        const bool with_port = entry.find(':') != std::string_view::npos && target.host.find(':') == std::string::npos;
        if (glob_match(entry, with_port ? target.host + ":" + target.port : target.host)) return true;
    }
    return false;
}

std::string as_curl_proxy(std::string_view value, std::string_view default_scheme) {
    // Empty stays empty, meaning a direct connection: this covers an entry such as "http=" and a
    // list that named no SOCKS server.
    if (value.empty()) return {};
    if (value.find("://") != std::string_view::npos) return std::string(value);
    return std::string(default_scheme) + "://" + std::string(value);
}

}  // namespace

std::string choose(const Settings& settings, std::string_view address) {
    const Target target = parse(address);
    if (target.host.empty() || bypassed(settings.bypass, target)) return {};
    std::string_view generic, socks;
    for (std::string_view entry : split(settings.proxy, "; \t\r\n")) {
        const size_t equals = entry.find('=');
        if (equals == std::string_view::npos) {
            if (generic.empty()) generic = entry;
            continue;
        }
        const std::string scheme = lower(entry.substr(0, equals));
        // An entry for the exact scheme wins at once, even when a generic one came before it;
        // generic and SOCKS entries are only remembered until the scan ends.
        if (scheme == target.scheme) return as_curl_proxy(entry.substr(equals + 1), "http");
        if (scheme == "socks" && socks.empty()) socks = entry.substr(equals + 1);
    }
    if (!generic.empty()) return as_curl_proxy(generic, "http");
    // Internet Options' SOCKS server serves every scheme that has no proxy of its own.
    return as_curl_proxy(socks, "socks4");
}

}  // namespace vanteo::proxy
