// Requests go through the proxy that the system's settings name.
#include "platform/http.h"
#include "platform/proxy.h"
#include "groups.h"
#include "relay.h"
#include "system_proxy.h"
#include "test_server.h"

#include <gtest/gtest.h>

#include <cstddef>
#include <optional>
#include <string>
#include <vector>

namespace {

using vanteo::proxy::choose;
using vanteo::proxy::Settings;
using vanteo::test::Relay;
using vanteo::test::SystemProxy;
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

    const vanteo::http::Context context;
    const vanteo::http::Options options;
    // media.example exists nowhere: only the proxy can answer for it.
    EXPECT_EQ(vanteo::http::get("http://media.example/clip.mp4", context, options).body,
              "proxied http://media.example/clip.mp4");
    EXPECT_EQ(vanteo::http::get(local_base + "/clip.mp4", context, options).body, "direct");
    // Each hop of a redirect takes the proxy for its own address.
    EXPECT_EQ(vanteo::http::get(local_base + "/away", context, options).body, "proxied http://media.example/clip.mp4");
}
VANTEO_IN_GROUP(SystemProxyTest, RequestsGoThroughTheConfiguredProxyButNotForExceptions, system_proxy);

// A connection kept from a request made one way (directly, or through a proxy's tunnel) serves only
// requests that the system sends the same way; the settings may change while the program runs.
TEST(SystemProxyTest, KeptConnectionServesOnlyRequestsSentTheSameWay) {
    TestServer server;
    // The direct connection waits while the proxied requests are made: as long as they take.
    server.routes().set_keep_alive_timeout(30);
    server.routes().Get("/notice", [](const httplib::Request&, httplib::Response& res) {
        res.set_content("", "text/plain");
    });
    // The last request ends the kept connection: under Wine stop() cannot, and would wait out the
    // keep-alive time.
    server.routes().Get("/last", [](const httplib::Request&, httplib::Response& res) {
        res.set_header("Connection", "close");
        res.set_content("", "text/plain");
    });
    server.start();
    Relay tunnel({});
    const vanteo::http::Context context{vanteo::test::shared_ca()};
    const vanteo::http::Options options;
    const std::string notice = server.base_url() + "/notice";

    vanteo::http::get(notice, context, options);
    {
        // No server thread reads the environment while it waits for a connection or a request.
        const SystemProxy configured(tunnel.host(), "");
        vanteo::http::get(notice, context, options);
        vanteo::http::get(notice, context, options);
        EXPECT_EQ(tunnel.tunnels(), std::vector<std::string>{server.host()}) << "the kept direct connection was used";
        EXPECT_EQ(tunnel.accepted(), 1) << "the tunnel was not kept";
    }
    const std::size_t carried = tunnel.carried();
    vanteo::http::get(server.base_url() + "/last", context, options);
    EXPECT_EQ(tunnel.carried(), carried) << "a request with no proxy went through the kept tunnel";
    EXPECT_EQ(server.accepted(), 2);
}
VANTEO_IN_GROUP(SystemProxyTest, KeptConnectionServesOnlyRequestsSentTheSameWay, system_proxy);

}  // namespace
