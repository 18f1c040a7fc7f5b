// A run's requests to one host through the whole window keep their connections.
#include "app/frame.h"
#include "platform/self.h"
#include "gui_support.h"
#include "relay.h"
#include "system_proxy.h"
#include "test_server.h"

#include <gtest/gtest.h>
#include <wx/app.h>

#include <filesystem>
#include <optional>
#include <string>

namespace {

namespace fs = std::filesystem;
using vanteo::test::picture;
using vanteo::test::press;
using vanteo::test::Relay;
using vanteo::test::SystemProxy;
using vanteo::test::TestServer;
using vanteo::test::utf8;

// The start's notice, two analyses of one link (answer, then cover) and the three downloads, all from
// one host: eight requests on two connections, as the server ends each after five. Through the
// system's proxy its tunnels are kept the same way.
TEST(ConnectionWindowTest, OneRunKeepsItsConnectionsToAHost) {
    for (const bool proxied : {false, true}) {
        SCOPED_TRACE(proxied ? "through the system's proxy" : "directly");
        // Made before the server's threads run and ended after them: the environment is not safe to
        // change while another thread may read it.
        std::optional<SystemProxy> configured;
        std::optional<Relay> tunnel;
        TestServer server;
        auto& r = server.routes();
        // The counts must not depend on how fast the presses follow each other.
        r.set_keep_alive_timeout(30);
        r.Get("/notice", [](const httplib::Request&, httplib::Response& res) { res.set_content("", "text/plain"); });
        r.Get("/video/", [&server](const httplib::Request&, httplib::Response& res) {
            const std::string at = server.base_url();
            res.set_content(R"({"code": 200, "cover": ")" + at + R"(/cover.png", "url": ")" + at +
                                R"(/clip.mp4", "title": "连接", "music": ")" + at + R"(/tune.mp3"})",
                            "application/json");
        });
        r.Get("/cover.png", [](const httplib::Request&, httplib::Response& res) {
            res.set_content(picture(64, 48), "image/png");
        });
        r.Get(R"(/(clip\.mp4|tune\.mp3))", [](const httplib::Request& req, httplib::Response& res) {
            // The last request ends the kept connection: under Wine stop() cannot, and would wait
            // out the keep-alive time.
            if (req.matches[1] == "tune.mp3") res.set_header("Connection", "close");
            res.set_content("bytes of " + req.matches[1].str(), "application/octet-stream");
        });
        server.bind();
        if (proxied) {
            tunnel.emplace(Relay::Setup{});
            configured.emplace(tunnel->host(), "");
        }
        server.start();

        Frame* frame = new Frame({server.base_url() + "/video/?url=", server.base_url() + "/notice",
                                  vanteo::test::shared_ca()});
        ASSERT_FALSE(frame->retired());
        testing::internal::CaptureStdout();
        frame->bjk1->SetValue("https://v.example/AbC12/");
        for (wxButton* button : {frame->an1, frame->an1, frame->an2, frame->an3, frame->an4}) press(button);
        testing::internal::GetCapturedStdout();
        EXPECT_EQ(utf8(frame->bq2->GetLabel()), "下载完成");
        frame->Destroy();
        wxTheApp->ProcessIdle();

        EXPECT_LE(server.accepted(), 2);
        if (tunnel) {
            EXPECT_GE(tunnel->accepted(), 1) << "the requests did not go through the proxy";
            EXPECT_LE(tunnel->accepted(), 2);
            for (const std::string& target : tunnel->tunnels()) EXPECT_EQ(target, server.host());
        }
        const fs::path folder = vanteo::platform::program_folder();
        for (const char* name : {"连接.png", "连接.mp4", "连接.mp3"}) {
            EXPECT_TRUE(fs::exists(folder / fs::u8path(name))) << name;
            fs::remove(folder / fs::u8path(name));
        }
    }
}

}  // namespace
