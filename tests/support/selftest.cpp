#include "pki.h"
#include "test_server.h"

#include <curl/curl.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <ostream>
#include <string>
#include <thread>

namespace vanteo::test {
namespace {

struct Fetch {
    CURLcode code = CURLE_OK;
    long status = 0;
    std::string body;
    std::string error;
};

size_t append_body(char* data, size_t size, size_t count, void* out) {
    static_cast<std::string*>(out)->append(data, size * count);
    return size * count;
}

// Verification stays on, trusting only the test CA.
Fetch fetch(const std::string& url, const std::function<void(CURL*)>& tweak = {}) {
    std::unique_ptr<CURL, decltype(&curl_easy_cleanup)> curl(curl_easy_init(), &curl_easy_cleanup);
    Fetch result;
    char error[CURL_ERROR_SIZE] = "";
    curl_easy_setopt(curl.get(), CURLOPT_URL, url.c_str());
    curl_easy_setopt(curl.get(), CURLOPT_CAINFO, shared_pki().ca_file().c_str());
    curl_easy_setopt(curl.get(), CURLOPT_CAPATH, nullptr);
    curl_easy_setopt(curl.get(), CURLOPT_SSL_VERIFYPEER, 1L);
    curl_easy_setopt(curl.get(), CURLOPT_SSL_VERIFYHOST, 2L);
    // The server listens on IPv4 only; skip trying ::1 for "localhost".
    curl_easy_setopt(curl.get(), CURLOPT_IPRESOLVE, CURL_IPRESOLVE_V4);
    curl_easy_setopt(curl.get(), CURLOPT_TIMEOUT_MS, 10000L);
    curl_easy_setopt(curl.get(), CURLOPT_ERRORBUFFER, error);
    curl_easy_setopt(curl.get(), CURLOPT_WRITEFUNCTION, append_body);
    curl_easy_setopt(curl.get(), CURLOPT_WRITEDATA, &result.body);
    if (tweak) tweak(curl.get());
    result.code = curl_easy_perform(curl.get());
    curl_easy_getinfo(curl.get(), CURLINFO_RESPONSE_CODE, &result.status);
    result.error = error;
    return result;
}

long long ms_since(std::chrono::steady_clock::time_point start) {
    return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start).count();
}

void add_hello(TestServer& server) {
    server.routes().Get("/hello", [](const httplib::Request&, httplib::Response& res) {
        res.set_content("hello", "text/plain");
    });
}

struct TlsCase {
    const char* name;
    std::function<KeyPair()> cert;
    const char* host;
    const char* refusal;  // substring of curl's error, or nullptr when the fetch must succeed
};

void PrintTo(const TlsCase& c, std::ostream* os) { *os << c.name; }

class TlsVerification : public ::testing::TestWithParam<TlsCase> {};

TEST_P(TlsVerification, CurlAcceptsOnlyTheValidCertificate) {
    const TlsCase& c = GetParam();
    TestServer server(c.cert());
    add_hello(server);
    server.start();

    const Fetch got = fetch("https://" + std::string(c.host) + ":" + std::to_string(server.port()) + "/hello");
    if (!c.refusal) {
        ASSERT_EQ(got.code, CURLE_OK) << got.error;
        EXPECT_EQ(got.status, 200);
        EXPECT_EQ(got.body, "hello");
    } else {
        EXPECT_EQ(got.code, CURLE_PEER_FAILED_VERIFICATION) << got.error;
        EXPECT_NE(got.error.find(c.refusal), std::string::npos) << got.error;
    }
}

KeyPair issued(const char* name, CertSpec spec) { return shared_pki().issue(name, spec); }

const CertSpec kLoopback{{"localhost"}, {"127.0.0.1"}};

INSTANTIATE_TEST_SUITE_P(
    Certificates, TlsVerification,
    ::testing::Values(
        TlsCase{"DefaultByIp", [] { return shared_pki().server(); }, "127.0.0.1", nullptr},
        TlsCase{"DefaultByName", [] { return shared_pki().server(); }, "localhost", nullptr},
        TlsCase{"Expired", [] { auto s = kLoopback; s.expired = true; return issued("expired", s); },
                "127.0.0.1", "expired"},
        TlsCase{"WrongHost", [] { return issued("other", CertSpec{{"other.example"}, {}}); },
                "localhost", "subject name"},
        TlsCase{"SelfSigned", [] { auto s = kLoopback; s.self_signed = true; return issued("self", s); },
                "localhost", "self"}),
    [](const ::testing::TestParamInfo<TlsCase>& info) { return info.param.name; });

TEST(TestServer, ServesPlainHttp) {
    TestServer server(false);
    add_hello(server);
    server.start();
    EXPECT_EQ(server.base_url(), "http://127.0.0.1:" + std::to_string(server.port()));

    const Fetch got = fetch(server.base_url() + "/hello");
    ASSERT_EQ(got.code, CURLE_OK) << got.error;
    EXPECT_EQ(got.body, "hello");
}

TEST(TestServer, StopReleasesAStalledHandlerPromptly) {
    TestServer server;
    server.routes().Get("/hang", [&](const httplib::Request&, httplib::Response& res) {
        server.stall();
        res.status = 503;
    });
    server.start();

    const Fetch got = fetch(server.base_url() + "/hang",
                            [](CURL* curl) { curl_easy_setopt(curl, CURLOPT_TIMEOUT_MS, 300L); });
    EXPECT_EQ(got.code, CURLE_OPERATION_TIMEDOUT) << got.error;

    const auto before = std::chrono::steady_clock::now();
    server.stop();
    EXPECT_LT(ms_since(before), 2000);
}

TEST(TestServer, StopCutsABodyThatIsStillStreaming) {
    TestServer server;
    constexpr size_t kSize = size_t{4} << 30;
    server.routes().Get("/big", [&](const httplib::Request&, httplib::Response& res) {
        res.set_content_provider(kSize, "application/octet-stream",
                                 [&](size_t, size_t length, httplib::DataSink& sink) {
                                     static const std::string chunk(64 * 1024, 'v');
                                     return sink.write(chunk.data(), std::min(length, chunk.size()));
                                 });
    });
    server.start();

    std::atomic<size_t> received{0};
    std::atomic<bool> finished{false};
    Fetch got;
    std::thread client([&] {
        got = fetch(server.base_url() + "/big", [&](CURL* curl) {
            curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, +[](char*, size_t size, size_t count, void* p) {
                *static_cast<std::atomic<size_t>*>(p) += size * count;
                return size * count;
            });
            curl_easy_setopt(curl, CURLOPT_WRITEDATA, &received);
        });
        finished = true;
    });
    while (received == 0 && !finished) std::this_thread::sleep_for(std::chrono::milliseconds(1));

    const auto before = std::chrono::steady_clock::now();
    server.stop();
    EXPECT_LT(ms_since(before), 2000);
    client.join();
    EXPECT_EQ(got.code, CURLE_PARTIAL_FILE) << got.error;
    EXPECT_LT(received, kSize);
}

}  // namespace
}  // namespace vanteo::test
