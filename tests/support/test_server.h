#pragma once

#include "pki.h"

#include <httplib.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <ctime>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

namespace vanteo::test {

/// A real HTTP or HTTPS server on 127.0.0.1, serving from a background thread.
///
/// stop() and the destructor wait for every running handler, so no handler may
/// block without bound. A handler that should never answer calls stall(), which
/// returns on release(), on stop() or after its limit:
///
///     server.routes().Get("/hang", [&](const httplib::Request&, httplib::Response& res) {
///         server.stall();
///         res.status = 503;
///     });
///
/// A body that stops mid-way: a content provider writes part of it, then
/// stalls (optionally) and returns false, which drops the connection:
///
///     res.set_content_provider(1 << 20, "application/octet-stream",
///         [&](size_t offset, size_t length, httplib::DataSink& sink) {
///             if (offset >= 4096) { server.stall(); return false; }
///             std::string chunk(std::min<size_t>(length, 4096 - offset), 'x');
///             return sink.write(chunk.data(), chunk.size());
///         });
///
/// Providers that generate large bodies write one bounded chunk (64 KiB is
/// plenty) per call; httplib stops calling them once stop() begins, so only a
/// provider that loops inside one call needs to check stopping(). A provider
/// that returns true without writing is called again at once: to wait, stall().
///
/// httplib gzips a response itself when the client sends Accept-Encoding and the
/// Content-Type is textual (text/*, json, xml, ...), for set_content() bodies and
/// chunked providers, but not for providers with a length. A handler that sets
/// its own Content-Encoding must use a non-textual Content-Type such as
/// application/octet-stream, or the body is compressed twice.
///
/// httplib answers a request's Range itself, from whatever the handler answers (a body or a provider
/// with a length), and reads no If-Range. A handler that answers ranges its own way, to play a server
/// that ignores them or sends another, calls answer_ranges_itself(req) first; then what it sets is sent
/// as it stands:
///
///     TestServer::answer_ranges_itself(req);
///     res.status = 206;
///     res.set_header("Content-Range", "bytes 0-3/10");
///     res.set_content("abcd", "application/octet-stream");
///
/// Timeouts (override through routes() before start()): read 2 s, write 5 s,
/// keep-alive 1 s (the wait for each request, a connection's first included;
/// VANTEO_TEST_KEEP_ALIVE_SECONDS sets another), which bounds how long stop() waits
/// for idle connections: stop() ends kept TLS connections at once, but not under
/// Wine. A test that keeps a connection for longer ends it with a last response of
/// "Connection: close".
/// Creating a server makes the process ignore SIGPIPE, so a client that hangs
/// up mid-body cannot kill the test (POSIX).
class TestServer {
public:
    /// HTTPS with shared_pki().server() when tls, plain HTTP otherwise.
    explicit TestServer(bool tls = true);
    /// HTTPS with the given certificate, e.g. an expired one; throws if it does not load.
    explicit TestServer(const KeyPair& cert);
    /// Calls stop().
    ~TestServer();
    TestServer(const TestServer&) = delete;
    TestServer& operator=(const TestServer&) = delete;

    /// The server to register handlers on; use before start().
    httplib::Server& routes();
    /// Binds 127.0.0.1 on `port`, 0 for an ephemeral one, without serving yet, so that the port is
    /// known before any of the server's threads runs; returns it. Once only.
    int bind(int port = 0);
    /// Binds as bind() does unless that was called, and returns once it is accepting; once only.
    void start();
    /// The same on a given port.
    void start(int port);
    /// Releases stalled handlers, stops serving and joins the thread; idempotent.
    void stop();

    /// The bound port, 0 before start().
    int port() const;
    /// The connections accepted so far.
    int accepted() const;
    /// The connections closed so far, by either side.
    int ended();
    /// Waits until `connections` have been closed, or at most limit; false on timeout.
    bool wait_until_ended(int connections, std::chrono::milliseconds limit = std::chrono::seconds(30));
    /// "127.0.0.1:PORT"; "localhost:PORT" on Windows, where only a DNS name can match a certificate.
    std::string host() const;
    /// "https://" or "http://", then host().
    std::string base_url() const;

    /// Blocks a handler until release() or stop(), or at most limit; false on timeout.
    bool stall(std::chrono::milliseconds limit = std::chrono::seconds(30));
    /// Lets current and all later stall() calls return at once.
    void release();
    /// True once stop() has begun.
    bool stopping() const;

    /// In a handler: httplib does not apply the request's Range to the handler's answer.
    static void answer_ranges_itself(const httplib::Request& req);
    /// The seconds a connection waits for its next request unless a test sets another: 1, or more on
    /// a slow machine (VANTEO_TEST_KEEP_ALIVE_SECONDS).
    static std::time_t keep_alive();

private:
    class Kept;
    void configure();

    bool tls_;
    std::unique_ptr<httplib::Server> server_;
    std::thread thread_;
    int port_ = 0;
    bool bound_ = false;
    bool started_ = false;
    std::atomic<bool> listen_returned_{false};
    std::atomic<bool> stopping_{false};
    std::atomic<int> accepted_{0};
    std::unique_ptr<Kept> kept_;
    std::mutex mutex_;
    std::condition_variable released_cv_;
    bool released_ = false;
    std::condition_variable ended_cv_;
    int ended_ = 0;
};

/// A point in a handler of the test server where the test holds a transfer: it counts the requests
/// that pass it and, once armed, holds the next one there until the test opens it, or at most 20 s,
/// so that a client that never lets the test open it fails the test instead of hanging it:
///
///     Gate midway;
///     ... in a content provider:  if (offset == half) midway.pass();
///     midway.arm();
///     std::thread client(...);               // the request
///     ASSERT_TRUE(midway.wait_for_arrival());
///     ...                                    // what the test does while the transfer is held
///     midway.open();
class Gate {
public:
    /// The next pass() holds.
    void arm();
    /// In the server's handler: counts the request, and holds it when armed.
    void pass();
    /// Waits for a held request, 20 s at most; false on timeout.
    bool wait_for_arrival();
    /// Lets the held request go on, and the next one to arrive while it is open.
    void open();
    /// The requests that passed.
    int requests();
    /// The last hold ended by its limit, not by open().
    bool timed_out();

private:
    std::mutex mutex_;
    std::condition_variable changed_;
    int requests_ = 0;
    bool armed_ = false, arrived_ = false, open_ = false, timed_out_ = false;
};

}  // namespace vanteo::test
