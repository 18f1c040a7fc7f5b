#include "platform/proxy.h"

#include "platform/wide_win.h"

#include <winhttp.h>

#include <mutex>

namespace vanteo::proxy {
namespace {

// WinHTTP hands out strings that the caller frees with GlobalFree.
struct GlobalText {
    explicit GlobalText(LPWSTR owned = nullptr) : text(owned) {}
    GlobalText(const GlobalText&) = delete;
    GlobalText& operator=(const GlobalText&) = delete;
    ~GlobalText() {
        if (text) GlobalFree(text);
    }
    LPWSTR text;
    std::string utf8() const { return text ? platform::utf8_from(text) : std::string(); }
};

struct UserConfig {
    bool auto_detect = false;
    GlobalText script, proxy, bypass;
};

// One session for the process, so that WinHTTP keeps a found or downloaded proxy script.
HINTERNET script_session() {
    static HINTERNET session = nullptr;
    static std::once_flag once;
    std::call_once(once, [] {
        session = WinHttpOpen(L"vanteo", WINHTTP_ACCESS_TYPE_NO_PROXY, WINHTTP_NO_PROXY_NAME,
                              WINHTTP_NO_PROXY_BYPASS, 0);
    });
    return session;
}

// What a proxy script (found on the network, or at the configured address) says for `address`.
std::optional<Settings> from_script(const UserConfig& config, const std::string& address) {
    const HINTERNET session = script_session();
    const auto url = platform::decode_strict(CP_UTF8, address);
    if (!session || !url) return std::nullopt;
    WINHTTP_AUTOPROXY_OPTIONS options{};
    if (config.script.text) {
        options.dwFlags |= WINHTTP_AUTOPROXY_CONFIG_URL;
        options.lpszAutoConfigUrl = config.script.text;
    }
    if (config.auto_detect) {
        options.dwFlags |= WINHTTP_AUTOPROXY_AUTO_DETECT;
        options.dwAutoDetectFlags = WINHTTP_AUTO_DETECT_TYPE_DHCP | WINHTTP_AUTO_DETECT_TYPE_DNS_A;
    }
    options.fAutoLogonIfChallenged = TRUE;
    WINHTTP_PROXY_INFO info{};
    if (!WinHttpGetProxyForUrl(session, url->c_str(), &options, &info)) return std::nullopt;
    const GlobalText proxy(info.lpszProxy), bypass(info.lpszProxyBypass);
    if (info.dwAccessType != WINHTTP_ACCESS_TYPE_NAMED_PROXY) return Settings{};
    return Settings{proxy.utf8(), bypass.utf8()};
}

}  // namespace

std::optional<std::string> system_proxy_for(const std::string& address) {
    // The user's Internet Options first; the machine's WinHTTP setting (netsh winhttp) when they
    // say nothing at all.
    UserConfig config;
    WINHTTP_CURRENT_USER_IE_PROXY_CONFIG user{};
    if (WinHttpGetIEProxyConfigForCurrentUser(&user)) {
        config.auto_detect = user.fAutoDetect;
        config.script.text = user.lpszAutoConfigUrl;
        config.proxy.text = user.lpszProxy;
        config.bypass.text = user.lpszProxyBypass;
    }
    if (config.auto_detect || config.script.text) {
        // A script that cannot be found or run leaves the fixed settings in force, as browsers do.
        if (const auto settings = from_script(config, address)) return choose(*settings, address);
    }
    if (config.proxy.text) return choose(Settings{config.proxy.utf8(), config.bypass.utf8()}, address);

    WINHTTP_PROXY_INFO machine{};
    if (WinHttpGetDefaultProxyConfiguration(&machine)) {
        const GlobalText proxy(machine.lpszProxy), bypass(machine.lpszProxyBypass);
        if (machine.dwAccessType == WINHTTP_ACCESS_TYPE_NAMED_PROXY)
            return choose(Settings{proxy.utf8(), bypass.utf8()}, address);
    }
    return std::string();
}

}  // namespace vanteo::proxy
