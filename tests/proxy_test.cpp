// Requests go through the proxy that the system's settings name.
#include "platform/http.h"
#include "platform/proxy.h"
#include "test_server.h"

#include <gtest/gtest.h>

#ifdef _WIN32
#define WIN32_LEAN_AND_MEAN
#include <windows.h>
#else
#include <stdlib.h>
#endif

#include <cstdint>
#include <optional>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

namespace {

using vanteo::proxy::choose;
using vanteo::proxy::Settings;
using vanteo::test::TestServer;

TEST(ProxyChoiceTest, FollowsInternetOptionsRules) {
    struct Case {
        Settings settings;
        const char* address;
        const char* expected;
    };
    const Case cases[] = {
        {{"", ""}, "http://a.example/", ""},
        {{"proxy.lan:8080", ""}, "http://a.example/x", "http://proxy.lan:8080"},
        {{"proxy.lan:8080", ""}, "HTTPS://a.example/x", "http://proxy.lan:8080"},
        {{"http://proxy.lan:3128", ""}, "https://a.example/", "http://proxy.lan:3128"},
        // Per scheme; a scheme without an entry goes direct, unless there is a SOCKS server.
        {{"http=h1:1;https=h2:2", ""}, "http://a.example/", "http://h1:1"},
        {{"http=h1:1;https=h2:2", ""}, "https://a.example/", "http://h2:2"},
        {{"HTTP=h1:1", ""}, "https://a.example/", ""},
        {{"http=h1:1;socks=s:1080", ""}, "https://a.example/", "socks4://s:1080"},
        {{"socks=s:1080", ""}, "http://a.example/", "socks4://s:1080"},
        // A proxy script's list: the first one.
        {{"p1:80; p2:80", ""}, "http://a.example/", "http://p1:80"},
        // Exceptions.
        {{"p:1", "<local>"}, "http://intranet/video", ""},
        {{"p:1", "<local>"}, "http://a.example/", "http://p:1"},
        {{"p:1", "*.example.com"}, "http://V.Example.COM/", ""},
        {{"p:1", "*.example.com"}, "http://example.com/", "http://p:1"},
        {{"p:1", "10.*;192.168.*"}, "http://192.168.1.9:8000/", ""},
        {{"p:1", "a.example:8080"}, "http://a.example:8080/", ""},
        {{"p:1", "a.example:8080"}, "http://a.example/", "http://p:1"},
        {{"p:1", "https://secure.example"}, "https://secure.example/", ""},
        {{"p:1", "https://secure.example"}, "http://secure.example/", "http://p:1"},
        {{"p:1", " cdn.example , b.example "}, "http://user:pw@cdn.example/", ""},
        {{"p:1", "*.example"}, "http://[2001:db8::1]/", "http://p:1"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(choose(c.settings, c.address), c.expected)
            << "proxy '" << c.settings.proxy << "', bypass '" << c.settings.bypass << "', " << c.address;
}

// Sets the system's proxy for as long as it lives: the user's Internet Options on Windows, the
// environment elsewhere.
class SystemProxy {
public:
    SystemProxy(const std::string& proxy, const std::string& bypass) {
#ifdef _WIN32
        // The user's settings as Internet Options store them: version, counter, flags (2: a fixed
        // proxy), then proxy, exceptions and script address, each after its length.
        std::vector<std::uint8_t> blob;
        const auto put_word = [&](std::uint32_t word) {
            for (int i = 0; i < 4; ++i) blob.push_back(static_cast<std::uint8_t>(word >> (8 * i)));
        };
        const auto put_text = [&](const std::string& text) {
            put_word(static_cast<std::uint32_t>(text.size()));
            blob.insert(blob.end(), text.begin(), text.end());
        };
        put_word(0x46);
        put_word(0);
        put_word(2);
        put_text(proxy);
        put_text(bypass);
        put_text("");
        if (RegCreateKeyExW(HKEY_CURRENT_USER, kConnections, 0, nullptr, 0, KEY_READ | KEY_WRITE, nullptr, &key_,
                            nullptr) != ERROR_SUCCESS)
            throw std::runtime_error("cannot open the Internet Settings key");
        DWORD size = 0;
        if (RegQueryValueExW(key_, kValue, nullptr, nullptr, nullptr, &size) == ERROR_SUCCESS) {
            std::vector<std::uint8_t> old(size);
            RegQueryValueExW(key_, kValue, nullptr, nullptr, old.data(), &size);
            old_ = std::move(old);
        }
        RegSetValueExW(key_, kValue, 0, REG_BINARY, blob.data(), static_cast<DWORD>(blob.size()));
#else
        for (const char* name : {"http_proxy", "no_proxy"})
            if (const char* value = getenv(name)) old_env_.emplace_back(name, value);
        setenv("http_proxy", ("http://" + proxy).c_str(), 1);
        setenv("no_proxy", bypass == "<local>" ? "localhost" : bypass.c_str(), 1);
#endif
    }

    ~SystemProxy() {
#ifdef _WIN32
        if (old_)
            RegSetValueExW(key_, kValue, 0, REG_BINARY, old_->data(), static_cast<DWORD>(old_->size()));
        else
            RegDeleteValueW(key_, kValue);
        RegCloseKey(key_);
#else
        unsetenv("http_proxy");
        unsetenv("no_proxy");
        for (const auto& [name, value] : old_env_) setenv(name.c_str(), value.c_str(), 1);
#endif
    }

    SystemProxy(const SystemProxy&) = delete;
    SystemProxy& operator=(const SystemProxy&) = delete;

private:
#ifdef _WIN32
    static constexpr const wchar_t* kConnections =
        L"Software\\Microsoft\\Windows\\CurrentVersion\\Internet Settings\\Connections";
    static constexpr const wchar_t* kValue = L"DefaultConnectionSettings";
    HKEY key_ = nullptr;
    std::optional<std::vector<std::uint8_t>> old_;
#else
    std::vector<std::pair<std::string, std::string>> old_env_;
#endif
};

TEST(SystemProxyTest, RequestsGoThroughTheConfiguredProxyButNotForExceptions) {
    // Set before any server thread runs and put back after the last has ended: the environment is
    // not safe to change while other threads may read it.
    std::optional<SystemProxy> configured;
    // The proxy answers for any address it is asked for, with the address it was asked for.
    TestServer proxy(false);
    proxy.routes().Get(".*", [](const httplib::Request& req, httplib::Response& res) {
        res.set_content("proxied " + req.target, "text/plain");
    });
    TestServer local(false);
    local.routes().Get("/clip.mp4", [](const httplib::Request&, httplib::Response& res) {
        res.set_content("direct", "video/mp4");
    });
    local.routes().Get("/away", [](const httplib::Request&, httplib::Response& res) {
        res.set_redirect("http://media.example/clip.mp4", 302);
    });
    proxy.bind();
    const std::string local_base = "http://localhost:" + std::to_string(local.bind());
    configured.emplace(proxy.host(), "<local>");
    proxy.start();
    local.start();

    const vanteo::http::Options options;
    // media.example exists nowhere: only the proxy can answer for it.
    EXPECT_EQ(vanteo::http::get("http://media.example/clip.mp4", options).body,
              "proxied http://media.example/clip.mp4");
    EXPECT_EQ(vanteo::http::get(local_base + "/clip.mp4", options).body, "direct");
    // Each hop of a redirect takes the proxy for its own address.
    EXPECT_EQ(vanteo::http::get(local_base + "/away", options).body, "proxied http://media.example/clip.mp4");
}

}  // namespace
