// Every kind of request refuses a peer whose certificate does not prove the host.
#include "analysis/answer.h"
#include "analysis/cover.h"
#include "analysis/notice.h"
#include "download/download.h"
#include "platform/http.h"
#include "files.h"
#include "test_server.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <stdexcept>
#include <string>

namespace {

namespace fs = std::filesystem;
using vanteo::test::shared_pki;
using vanteo::test::read_file;
using vanteo::test::TestServer;

std::string ca() { return vanteo::test::shared_ca(); }


// One server that is the service, the cover host and the media host at once.
void serve_everything(TestServer& server) {
    auto& r = server.routes();
    r.Get("/video/", [](const httplib::Request&, httplib::Response& res) {
        res.set_content(R"({"code": 200, "title": "t"})", "application/json");
    });
    r.Get("/notice", [](const httplib::Request&, httplib::Response& res) {
        res.set_content("https://retired.example/", "text/plain");
    });
    r.Get("/cover.jpg", [](const httplib::Request&, httplib::Response& res) { res.set_content("JPEG", "image/jpeg"); });
    r.Get("/clip.mp4", [](const httplib::Request&, httplib::Response& res) {
        res.set_content("the video", "video/mp4");
    });
}

// The requests of the program, each against `base` and trusting `ca` (empty: the system's store);
// each throws when it is refused.
struct Request {
    const char* what;
    std::function<void(const std::string& base, const fs::path& folder, const std::string& ca)> run;
};

const Request kRequests[] = {
    // An untrusted host must not retire the copy.
    {"notice", [](const std::string& base, const fs::path&, const std::string& ca) {
         if (vanteo::analysis::fetch_notice(base + "/notice", vanteo::http::Context{ca}) != "https://retired.example/")
             throw std::runtime_error("the notice did not arrive as served");
     }},
    {"service", [](const std::string& base, const fs::path&, const std::string& ca) {
         vanteo::analysis::ask_service(base + "/video/?url=", "https://v.example/a", vanteo::http::Context{ca});
     }},
    {"cover", [](const std::string& base, const fs::path&, const std::string& ca) {
         vanteo::analysis::fetch_cover(base + "/cover.jpg", vanteo::http::Context{ca});
     }},
    {"download", [](const std::string& base, const fs::path& folder, const std::string& ca) {
         vanteo::download_into(folder, base + "/clip.mp4", "clip.mp4", vanteo::http::Context{ca});
     }},
};

class TrustTest : public testing::Test {
protected:
    void SetUp() override {
        folder = vanteo::test::make_temp_dir("vanteo-trust");
    }
    void TearDown() override {
        std::error_code ignored;
        fs::remove_all(folder, ignored);
    }

    // Runs a request that must be refused, and returns the refusal.
    std::string refusal(const Request& request, const std::string& base, const std::string& trusted = ca()) {
        try {
            request.run(base, folder, trusted);
        } catch (const vanteo::http::Error& e) {
            return e.what();
        }
        ADD_FAILURE() << request.what << " went through";
        return {};
    }

    fs::path folder;
};

TEST_F(TrustTest, TrustedHostServesEveryRequest) {
    TestServer server;
    serve_everything(server);
    server.start();
    for (const Request& request : kRequests)
        EXPECT_NO_THROW(request.run(server.base_url(), folder, ca())) << request.what;
    EXPECT_EQ(read_file(folder / "clip.mp4"), "the video");
}

TEST_F(TrustTest, UntrustedCertificateIsRefusedByEveryRequest) {
    int serial = 0;
    for (const auto& cert : vanteo::test::untrusted_certs()) {
        TestServer server(shared_pki().issue("untrusted-" + std::to_string(serial++), cert.spec));
        serve_everything(server);
        server.start();
        for (const Request& request : kRequests) {
            SCOPED_TRACE(std::string(cert.why) + " certificate, " + request.what);
            const std::string message = refusal(request, server.base_url());
            EXPECT_NE(message.find(cert.refusal), std::string::npos) << message;
        }
        EXPECT_TRUE(fs::is_empty(folder));
    }
}

#ifndef _WIN32
// The test CA is in no system's store: a request that trusts that store refuses the test server.
// Wine accepts any certificate when a program trusts the system's store, so only here is a refusal
// by that store something to count on.
TEST_F(TrustTest, SystemStoreDoesNotStandInForTheTrustedFile) {
    TestServer server;
    serve_everything(server);
    server.start();
    for (const Request& request : kRequests) {
        SCOPED_TRACE(request.what);
        const std::string message = refusal(request, server.base_url(), "");
        EXPECT_NE(message.find("certificate"), std::string::npos) << message;
    }
    EXPECT_TRUE(fs::is_empty(folder));
}
#endif

// The client follows every redirect itself and checks each hop as the first: a trusted host cannot
// hand a request over to an untrusted one.
TEST_F(TrustTest, RedirectToAnUntrustedHostIsRefused) {
    const auto& self_signed = vanteo::test::untrusted_certs().front();
    TestServer untrusted(shared_pki().issue("untrusted-hop", self_signed.spec));
    serve_everything(untrusted);
    untrusted.start();
    TestServer trusted;
    trusted.routes().Get(R"(/hop(/.*))", [&](const httplib::Request& req, httplib::Response& res) {
        res.set_redirect(untrusted.base_url() + req.matches[1].str(), 302);
    });
    trusted.start();

    const std::string base = trusted.base_url() + "/hop";
    for (const Request& request : kRequests) {
        SCOPED_TRACE(request.what);
        const std::string message = refusal(request, base);
        EXPECT_NE(message.find(self_signed.refusal), std::string::npos) << message;
    }
    EXPECT_TRUE(fs::is_empty(folder));
}

}  // namespace
