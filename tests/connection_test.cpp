// One run's requests share their connections, and each still is exactly its own kind of request.
#include "analysis/answer.h"
#include "analysis/cover.h"
#include "analysis/notice.h"
#include "download/download.h"
#include "platform/http.h"
#include "platform/inflate.h"
#include "expect.h"
#include "files.h"
#include "relay.h"
#include "test_server.h"

#include <gtest/gtest.h>

#include <ctime>
#include <filesystem>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;
using vanteo::test::Relay;
using vanteo::test::TestServer;

vanteo::http::Context ca() { return {vanteo::test::shared_ca()}; }

// What a request carried, as the server saw it.
struct Seen {
    std::string path, user_agent, accept_encoding;
    bool operator==(const Seen& other) const {
        return path == other.path && user_agent == other.user_agent && accept_encoding == other.accept_encoding;
    }
};

void PrintTo(const Seen& seen, std::ostream* out) {
    *out << seen.path << " (User-Agent '" << seen.user_agent << "', Accept-Encoding '" << seen.accept_encoding << "')";
}

// The service, the notice, the cover host and the media host at once, noting each request's headers.
class ConnectionTest : public testing::Test {
protected:
    void SetUp() override {
        auto& r = server.routes();
        // The counts must not depend on how fast the requests follow each other.
        r.set_keep_alive_timeout(30);
        const auto note = [this](const httplib::Request& req) {
            std::lock_guard<std::mutex> lock(mutex);
            seen.push_back({req.path, req.get_header_value("User-Agent"), req.get_header_value("Accept-Encoding")});
        };
        r.Get("/video/", [note](const httplib::Request& req, httplib::Response& res) {
            note(req);
            res.set_content(R"({"code": 200, "title": "t"})", "application/json");
        });
        r.Get("/notice", [note](const httplib::Request& req, httplib::Response& res) {
            note(req);
            res.set_content("", "text/plain");
        });
        r.Get(R"(/(cover\.jpg|clip\.mp4))", [note](const httplib::Request& req, httplib::Response& res) {
            note(req);
            res.set_content("bytes of " + req.matches[1].str(), "application/octet-stream");
        });
        // Ends the kept connection: under Wine stop() cannot, and would wait out the keep-alive time.
        r.Get("/last", [](const httplib::Request&, httplib::Response& res) {
            res.set_header("Connection", "close");
            res.set_content("", "text/plain");
        });
        server.start();
        folder = vanteo::test::make_temp_dir("vanteo-connection");
    }
    void TearDown() override {
        vanteo::analysis::fetch_notice(server.base_url() + "/last", ca());
        std::error_code ignored;
        fs::remove_all(folder, ignored);
    }

    std::vector<Seen> requests() {
        std::lock_guard<std::mutex> lock(mutex);
        return seen;
    }

    TestServer server;
    fs::path folder;
    std::mutex mutex;
    std::vector<Seen> seen;
};

// A download first: its browser identification, and the encodings the ordinary requests ask for,
// must not stay with the connection that the later requests are sent on.
TEST_F(ConnectionTest, EachRequestOnAKeptConnectionCarriesOnlyItsOwnHeaders) {
    const std::string base = server.base_url();
    vanteo::download_into(folder, base + "/clip.mp4", "clip.mp4", ca());
    EXPECT_EQ(vanteo::analysis::fetch_cover(base + "/cover.jpg", ca()), "bytes of cover.jpg");
    vanteo::analysis::ask_service(base + "/video/?url=", "https://v.example/a", ca());
    vanteo::analysis::fetch_cover(base + "/cover.jpg", ca());
    vanteo::analysis::fetch_notice(base + "/notice", ca());

    const std::string browser(vanteo::kBrowserIdentification), encodings = vanteo::http::ContentDecoder::kAccepted;
    const std::vector<Seen> expected = {
        {"/clip.mp4", browser, encodings},
        {"/cover.jpg", "", ""},
        {"/video/", "", encodings},
        {"/cover.jpg", "", ""},
        {"/notice", "", encodings},
    };
    EXPECT_EQ(requests(), expected);
    EXPECT_EQ(server.accepted(), 1) << "the requests did not share their connection";
}

// A connection that was verified with one trust serves no request that trusts something else.
TEST_F(ConnectionTest, KeptConnectionServesOnlyRequestsOfTheSameTrust) {
    const std::string notice = server.base_url() + "/notice";
    vanteo::analysis::fetch_notice(notice, ca());
    const vanteo::test::Pki another;
    EXPECT_THROW(vanteo::analysis::fetch_notice(notice, vanteo::http::Context{vanteo::test::path_utf8(another.ca_file())}),
                 vanteo::http::Error);
    EXPECT_EQ(server.accepted(), 2) << "the request of another trust was not checked on a connection of its own";
#ifndef _WIN32
    // Wine accepts any certificate when a program trusts the system's store (see the client's tests).
    EXPECT_THROW_MSG(vanteo::analysis::fetch_notice(notice, vanteo::http::Context{}), vanteo::http::Error, "certificate");
#endif
    EXPECT_NO_THROW(vanteo::analysis::fetch_notice(notice, ca()));
}

// The server hangs up a connection that the client keeps; the next request goes through all the same.
TEST(ReconnectTest, ConnectionTheServerClosedIsOpenedAgainUnseen) {
    const struct {
        const char* why;
        std::time_t keep_alive;   // seconds the server waits for a kept connection's next request
        std::function<void(TestServer&, Relay&)> hang_up;
    } cases[] = {
        // As a server does once its keep-alive time has run out: it ends the TLS session, then closes.
        // No shorter than a slow machine's first request may take after its handshake.
        {"closed by the server when it had waited long enough", TestServer::keep_alive(),
         [](TestServer& server, Relay&) { ASSERT_TRUE(server.wait_until_ended(1)); }},
        {"closed while it was idle", 30, [](TestServer&, Relay& relay) { relay.cut(); }},
        {"closed as the next request arrived", 30, [](TestServer&, Relay& relay) { relay.cut_at_next_request(); }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.why);
        TestServer server;
        server.routes().set_keep_alive_timeout(c.keep_alive);
        server.routes().Get("/cover.jpg", [](const httplib::Request&, httplib::Response& res) {
            res.set_content("bytes of cover.jpg", "application/octet-stream");
        });
        server.start();
        Relay relay({server.port()});
        const std::string cover = "https://" + relay.host() + "/cover.jpg";
        EXPECT_EQ(vanteo::analysis::fetch_cover(cover, ca()), "bytes of cover.jpg");
        vanteo::analysis::fetch_cover(cover, ca());
        ASSERT_EQ(relay.accepted(), 1) << "the connection was not kept";
        c.hang_up(server, relay);
        EXPECT_EQ(vanteo::analysis::fetch_cover(cover, ca()), "bytes of cover.jpg");
        EXPECT_EQ(relay.accepted(), 2);
    }
}

}  // namespace
