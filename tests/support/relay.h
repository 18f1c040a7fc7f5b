#pragma once

#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace vanteo::test {

/// A TCP relay on 127.0.0.1, serving from threads of its own: either a proxy that tunnels each
/// connection to where its CONNECT asks (the loopback only), or a stand-in for one local port. It
/// counts what it accepts, can cut what it carries, can hold every piece a set time each way, as
/// a long network would, and can pace each connection towards its client, as a server that slows
/// each connection does, or all of them together, as a line does.
class Relay {
public:
    struct Setup {
        int target_port = 0;   // the port stood in for; 0: a tunnelling proxy
        // Each piece reaches the other side this long after it arrived, each way. What a client sends
        // on a new connection waits one round trip more, where TCP's handshake would have taken it.
        std::chrono::milliseconds delay{0};
        // Bytes a second that each connection passes on towards its client, each on its own, so that
        // k connections together get k times as much (nginx's limit_rate); 0: as fast as they come.
        // The pace is kept before the delay, at the server's end of the way.
        std::size_t rate = 0;
        // The bytes each connection passes on unpaced first (nginx's limit_rate_after).
        std::size_t rate_after = 0;
        // Bytes a second that all connections together pass on towards their clients: a line that one
        // connection fills, which k connections share; 0: none.
        std::size_t line_rate = 0;
    };

    /// Listens on an ephemeral port at once.
    explicit Relay(Setup setup);
    /// Calls stop().
    ~Relay();
    Relay(const Relay&) = delete;
    Relay& operator=(const Relay&) = delete;

    int port() const;
    /// "127.0.0.1:PORT"; "localhost:PORT" on Windows, where only a DNS name can match a certificate.
    std::string host() const;
    /// The connections accepted so far.
    int accepted() const;
    /// Where each tunnel was asked to lead, "host:port", in the order asked.
    std::vector<std::string> tunnels() const;
    /// The bytes passed on from clients so far, CONNECT requests not counted.
    std::size_t carried() const;

    /// Closes every connection it carries now, both ways, as a server that hangs up would.
    void cut();
    /// Resets every connection it carries now: the client is told that the connection was reset,
    /// with no end of its stream before, as by a router that lost it.
    void reset();
    /// Closes each connection it carries now once the client next sends on it, before passing on a
    /// byte: a server that hung up just as a request on a kept connection arrived.
    void cut_at_next_request();
    /// Closes everything and joins its threads; idempotent.
    void stop();

    struct Connection;
    struct Line;

private:
    void accept_loop();
    void serve(const std::shared_ptr<Connection>& connection);

    Setup setup_;
    std::unique_ptr<Line> line_;
    std::uintptr_t listener_;
    int port_ = 0;
    std::thread acceptor_;
    mutable std::mutex mutex_;
    bool stopping_ = false;
    int accepted_ = 0;
    std::atomic<std::size_t> carried_{0};
    std::vector<std::string> tunnels_;
    std::vector<std::shared_ptr<Connection>> connections_;
    std::vector<std::thread> threads_;
};

}  // namespace vanteo::test
