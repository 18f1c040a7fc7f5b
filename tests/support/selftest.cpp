#include "pki.h"
#include "relay.h"
#include "test_server.h"

#include <curl/curl.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <functional>
#include <future>
#include <limits>
#include <memory>
#include <string>
#include <thread>
#include <vector>

namespace vanteo::test {
namespace {

struct Fetch {
    CURLcode code = CURLE_OK;
    long status = 0;
    std::string body;
    std::string error;
    double streamed = 0;   // seconds from the answer's first byte to its last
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
    curl_easy_setopt(curl.get(), CURLOPT_CAINFO, shared_ca().c_str());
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
    curl_off_t first = 0, last = 0;
    curl_easy_getinfo(curl.get(), CURLINFO_STARTTRANSFER_TIME_T, &first);
    curl_easy_getinfo(curl.get(), CURLINFO_TOTAL_TIME_T, &last);
    result.streamed = static_cast<double>(last - first) / 1e6;
    result.error = error;
    return result;
}

void add_hello(TestServer& server) {
    server.routes().Get("/hello", [](const httplib::Request&, httplib::Response& res) {
        res.set_content("hello", "text/plain");
    });
}

std::string hello_at(const char* host, const TestServer& server) {
    return "https://" + std::string(host) + ":" + std::to_string(server.port()) + "/hello";
}

TEST(TlsVerification, CurlAcceptsTheServersCertificate) {
    TestServer server;
    add_hello(server);
    server.start();
#ifdef _WIN32
    // curl's Schannel matches DNS names only, so on Windows a server is reached as localhost.
    const char* hosts[] = {"localhost"};
#else
    const char* hosts[] = {"localhost", "127.0.0.1"};
#endif
    for (const char* host : hosts) {
        const Fetch got = fetch(hello_at(host, server));
        ASSERT_EQ(got.code, CURLE_OK) << host << ": " << got.error;
        EXPECT_EQ(got.status, 200);
        EXPECT_EQ(got.body, "hello");
    }
}

TEST(TlsVerification, CurlRefusesEachUntrustedCertificate) {
    int serial = 0;
    for (const UntrustedCert& cert : untrusted_certs()) {
        SCOPED_TRACE(cert.why);
        TestServer server(shared_pki().issue("refused-" + std::to_string(serial++), cert.spec));
        add_hello(server);
        server.start();
        const Fetch got = fetch(hello_at("localhost", server));
        EXPECT_EQ(got.code, CURLE_PEER_FAILED_VERIFICATION) << got.error;
        EXPECT_NE(got.error.find(cert.refusal), std::string::npos) << got.error;
    }
}

TEST(TestServer, ServesPlainHttp) {
    TestServer server(false);
    add_hello(server);
    server.start();
    EXPECT_EQ(server.base_url(), "http://" + server.host());

    const Fetch got = fetch(server.base_url() + "/hello");
    ASSERT_EQ(got.code, CURLE_OK) << got.error;
    EXPECT_EQ(got.body, "hello");
}

// stop() lets a stalled handler go at once: its stall() returns true, as on release(), not false
// after its limit.
TEST(TestServer, StopReleasesAStalledHandler) {
    TestServer server;
    std::promise<void> stalling;
    std::promise<bool> released;
    server.routes().Get("/hang", [&](const httplib::Request&, httplib::Response& res) {
        stalling.set_value();
        released.set_value(server.stall());
        res.status = 503;
    });
    server.start();

    std::thread client([&] { fetch(server.base_url() + "/hang"); });
    ASSERT_EQ(stalling.get_future().wait_for(std::chrono::seconds(30)), std::future_status::ready);
    server.stop();
    client.join();
    EXPECT_TRUE(released.get_future().get()) << "the handler waited out its limit";
}

// A gate lets an unarmed request through at once, holds the armed one until it is opened, and
// counts both.
TEST(Gate, HoldsTheArmedRequestUntilItIsOpened) {
    vanteo::test::Gate gate;
    gate.pass();
    gate.arm();
    std::promise<void> passed;
    auto through = passed.get_future();
    std::thread handler([&] {
        gate.pass();
        passed.set_value();
    });
    ASSERT_TRUE(gate.wait_for_arrival());
    EXPECT_EQ(through.wait_for(std::chrono::milliseconds(0)), std::future_status::timeout) << "not held";
    gate.open();
    handler.join();
    EXPECT_FALSE(gate.timed_out());
    EXPECT_EQ(gate.requests(), 2);
}

TEST(TestServer, StopCutsABodyThatIsStillStreaming) {
    TestServer server;
    // 4 GiB less a byte, the most a 32-bit size_t holds: 4 GiB itself is 0 there, an empty body.
    constexpr size_t kSize = std::numeric_limits<std::uint32_t>::max();
    server.routes().Get("/big", [&](const httplib::Request&, httplib::Response& res) {
        res.set_content_provider(kSize, "application/octet-stream",
                                 [&](size_t, size_t length, httplib::DataSink& sink) {
                                     static const std::string chunk(64 * 1024, 'v');
                                     return sink.write(chunk.data(), std::min(length, chunk.size()));
                                 });
    });
    server.start();

    // Counts what arrives, and tells the test once the body is streaming.
    struct Received {
        size_t bytes = 0;
        std::promise<void> streaming;
    } received;
    Fetch got;
    std::thread client([&] {
        got = fetch(server.base_url() + "/big", [&](CURL* curl) {
            curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, +[](char*, size_t size, size_t count, void* p) {
                auto& counted = *static_cast<Received*>(p);
                if (counted.bytes == 0) counted.streaming.set_value();
                counted.bytes += size * count;
                return size * count;
            });
            curl_easy_setopt(curl, CURLOPT_WRITEDATA, &received);
        });
    });
    const bool streaming =
        received.streaming.get_future().wait_for(std::chrono::seconds(30)) == std::future_status::ready;
    server.stop();
    client.join();
    ASSERT_TRUE(streaming) << got.code << " " << got.error;
    // OpenSSL reports the missing bytes; Schannel, the connection that went away under it.
    EXPECT_TRUE(got.code == CURLE_PARTIAL_FILE || got.code == CURLE_RECV_ERROR) << got.code << " " << got.error;
    EXPECT_LT(received.bytes, kSize);
}

// httplib answers a Range itself, from the whole body, unless the handler takes it over: then what
// the handler sets goes out, here a 200 with the whole body.
TEST(TestServer, HandlerCanAnswerRangesItself) {
    TestServer server;
    server.routes().Get("/ranged", [](const httplib::Request& req, httplib::Response& res) {
        if (req.has_param("itself")) TestServer::answer_ranges_itself(req);
        res.set_content("abcdefghij", "application/octet-stream");
    });
    server.start();
    const auto ranged = [](CURL* curl) { curl_easy_setopt(curl, CURLOPT_RANGE, "4-"); };

    const Fetch by_httplib = fetch(server.base_url() + "/ranged", ranged);
    ASSERT_EQ(by_httplib.code, CURLE_OK) << by_httplib.error;
    EXPECT_EQ(by_httplib.status, 206);
    EXPECT_EQ(by_httplib.body, "efghij");
    const Fetch by_handler = fetch(server.base_url() + "/ranged?itself", ranged);
    ASSERT_EQ(by_handler.code, CURLE_OK) << by_handler.error;
    EXPECT_EQ(by_handler.status, 200);
    EXPECT_EQ(by_handler.body, "abcdefghij");
}

// A relay's cut ends the client's stream; its reset resets the connection instead, with no end of the
// stream before. Schannel reports both as a failure to receive, OpenSSL a cut as a short body.
TEST(Relay, ResetsWhereACutEnds) {
    TestServer server;
    server.routes().Get("/half", [&](const httplib::Request&, httplib::Response& res) {
        res.set_content_provider(2000, "application/octet-stream", [&](size_t offset, size_t, httplib::DataSink& sink) {
            if (offset == 0) return sink.write(std::string(1000, 'h').data(), 1000);
            server.stall();
            return false;
        });
    });
    server.start();
    Relay relay({server.port()});
    const struct {
        const char* what;
        void (Relay::*end)();
        CURLcode code;
    } ends[] = {
#ifdef _WIN32
        {"cut", &Relay::cut, CURLE_RECV_ERROR},
#else
        {"cut", &Relay::cut, CURLE_PARTIAL_FILE},
#endif
        {"reset", &Relay::reset, CURLE_RECV_ERROR},
    };
    for (const auto& end : ends) {
        SCOPED_TRACE(end.what);
        // Ends the connection once the first half has arrived.
        struct Received {
            Relay& relay;
            void (Relay::*end)();
            size_t bytes = 0;
        } received{relay, end.end};
        const Fetch got = fetch("https://" + relay.host() + "/half", [&](CURL* curl) {
            curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, +[](char*, size_t size, size_t count, void* p) {
                auto& counted = *static_cast<Received*>(p);
                counted.bytes += size * count;
                if (counted.bytes == 1000) (counted.relay.*counted.end)();
                return size * count;
            });
            curl_easy_setopt(curl, CURLOPT_WRITEDATA, &received);
        });
        EXPECT_EQ(received.bytes, 1000u);
        EXPECT_EQ(got.code, end.code) << got.error;
    }
}

// A paced relay passes each connection's bytes on towards the client at its rate, each connection on
// its own, once its unpaced first bytes have gone. Each connection takes at least three quarters of
// the time its paced bytes need: unpaced, milliseconds. The first row is the reference: 512 KiB over
// one connection, all paced, streaming for 4 s. Had a row's connections shared one pace, or were the
// first bytes paced too, the row's answers would stream as long; paced as asked, a quarter of that,
// and each must stream for under three quarters. Streaming counts from the first byte to the last:
// an emulated machine under load takes seconds to open connections, four at once the longest.
TEST(Relay, PacesEachConnectionOnItsOwn) {
    using Clock = std::chrono::steady_clock;
    constexpr size_t kRate = 128 * 1024;
    TestServer server(false);
    server.routes().Get("/bytes", [](const httplib::Request& req, httplib::Response& res) {
        res.set_content_provider(std::stoul(req.get_param_value("n")), "application/octet-stream",
                                 [](size_t, size_t length, httplib::DataSink& sink) {
                                     static const std::string chunk(64 * 1024, 'p');
                                     return sink.write(chunk.data(), std::min(length, chunk.size()));
                                 });
    });
    server.start();
    const struct {
        const char* what;
        int connections;
        size_t bytes;   // on each
        size_t after;
    } rows[] = {
        {"one connection, all paced", 1, 512 << 10, 0},
        {"four connections at once", 4, 128 << 10, 0},
        {"the first 384 KiB unpaced", 1, 512 << 10, 384 << 10},
    };
    const auto since = [](Clock::time_point start) {
        return std::chrono::duration<double>(Clock::now() - start).count();
    };
    double reference = 0;
    for (const auto& row : rows) {
        SCOPED_TRACE(row.what);
        Relay relay({server.port(), {}, kRate, row.after});
        std::vector<Fetch> got(row.connections);
        std::vector<double> took(row.connections);
        const Clock::time_point start = Clock::now();
        std::vector<std::thread> clients;
        for (int i = 0; i < row.connections; ++i) {
            clients.emplace_back([&, i] {
                got[i] = fetch("http://" + relay.host() + "/bytes?n=" + std::to_string(row.bytes),
                               [](CURL* curl) { curl_easy_setopt(curl, CURLOPT_TIMEOUT_MS, 120000L); });
                took[i] = since(start);
            });
        }
        for (std::thread& client : clients) client.join();

        EXPECT_EQ(relay.accepted(), row.connections);
        const double needed = static_cast<double>(row.bytes - row.after) / kRate;
        for (int i = 0; i < row.connections; ++i) {
            ASSERT_EQ(got[i].code, CURLE_OK) << got[i].error;
            EXPECT_EQ(got[i].body.size(), row.bytes);
            EXPECT_GE(took[i], 0.75 * needed) << "connection " << i << " was not paced";
            if (reference > 0) {
                EXPECT_LT(got[i].streamed, 0.75 * reference)
                    << "connection " << i << " as slow as one connection with every byte paced";
            }
        }
        if (reference == 0) reference = got[0].streamed;
    }
}

}  // namespace
}  // namespace vanteo::test
