#include "relay.h"

// For its portable socket headers and socket_t.
#include <httplib.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <deque>
#include <stdexcept>

namespace vanteo::test {
namespace {

using Clock = std::chrono::steady_clock;

#ifdef _WIN32
constexpr int kSendFlags = 0;
constexpr int kBoth = SD_BOTH, kSending = SD_SEND;
void close_socket(socket_t s) { closesocket(s); }
#else
constexpr int kSendFlags = MSG_NOSIGNAL;   // a peer gone must not raise SIGPIPE
constexpr int kBoth = SHUT_RDWR, kSending = SHUT_WR;
void close_socket(socket_t s) { close(s); }
#endif

socket_t as_socket(std::uintptr_t s) { return static_cast<socket_t>(s); }

sockaddr_in loopback(int port) {
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(static_cast<unsigned short>(port));
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    return address;
}

// One send() may take only part: if it takes 40000 of 65536 bytes, the next round offers the
// remaining 25536. False means that the connection can no longer be written to.
bool send_all(socket_t to, const std::string& bytes) {
    for (size_t sent = 0; sent < bytes.size();) {
        const int n = static_cast<int>(send(to, bytes.data() + sent, static_cast<int>(bytes.size() - sent), kSendFlags));
        if (n <= 0) return false;
        sent += static_cast<size_t>(n);
    }
    return true;
}

// Waits until `s` can be read, looking now and then whether the connection was cut: Wine does not
// wake a blocked recv() when another thread shuts the socket down.
bool readable(socket_t s, const std::atomic<bool>& cut) {
    while (!cut) {
        fd_set set;
        FD_ZERO(&set);
        FD_SET(s, &set);
        timeval wait{0, 20000};
        const int ready = select(static_cast<int>(s + 1), &set, nullptr, nullptr, &wait);
        // 0 is the 20 ms timeout, after which cut is looked at again. A positive result also
        // covers the end of the stream, which the caller's recv() then reports as 0.
        if (ready != 0) return ready > 0;
    }
    return false;
}

socket_t connect_to(int port) {
    const socket_t s = socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
    if (s == INVALID_SOCKET) return s;
    const sockaddr_in address = loopback(port);
    if (connect(s, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) {
        close_socket(s);
        return INVALID_SOCKET;
    }
    int yes = 1;
    // Without this the system may hold back small pieces to join them, which would add waits
    // beyond the configured delay.
    setsockopt(s, IPPROTO_TCP, TCP_NODELAY, reinterpret_cast<const char*>(&yes), sizeof yes);
    return s;
}

// One way of a connection: pieces wait in order until they are due.
struct Pump {
    struct Piece {
        Clock::time_point due;
        std::string bytes;   // empty: the sender has finished
    };
    std::mutex mutex;
    std::condition_variable ready;
    std::deque<Piece> pieces;

    void push(Clock::time_point due, std::string bytes) {
        {
            std::lock_guard<std::mutex> lock(mutex);
            pieces.push_back({due, std::move(bytes)});
        }
        ready.notify_one();
    }
    Piece pop() {
        std::unique_lock<std::mutex> lock(mutex);
        // Blocks with no timeout, so a reader must push its empty piece however it ends; otherwise
        // the writer would never return.
        ready.wait(lock, [&] { return !pieces.empty(); });
        Piece piece = std::move(pieces.front());
        pieces.pop_front();
        return piece;
    }
};

// Paces one way of a connection: `rate` bytes a second once `after` bytes have passed, in pieces of
// 16 KiB, so that they flow evenly, and few enough that a machine 20 times slower keeps up. A token
// bucket that holds 50 ms of the rate, one piece at least: Windows sleeps in steps of 15.6 ms, and
// what a longer sleep held back goes out after it instead of being lost.
class Pace {
public:
    static constexpr std::size_t kPiece = 16384;

    Pace(std::size_t rate, std::size_t after)
        : rate_(static_cast<double>(rate)), unpaced_(after), depth_(std::max(static_cast<double>(kPiece), rate_ / 20)) {}

    /// How much to read next, at most `most`.
    std::size_t next_read(std::size_t most) const { return std::min(most, unpaced_ > 0 ? unpaced_ : kPiece); }
    /// When `bytes` just read may go on.
    Clock::time_point due(std::size_t bytes) {
        const Clock::time_point now = Clock::now();
        const std::size_t unpaced = std::min(bytes, unpaced_);
        unpaced_ -= unpaced;
        if (bytes == unpaced) return now;
        // The bucket starts empty when pacing begins: no burst beyond the rate.
        if (!pacing_) {
            pacing_ = true;
            filled_ = now;
        }
        tokens_ = std::min(depth_, tokens_ + rate_ * std::chrono::duration<double>(now - filled_).count());
        filled_ = now;
        tokens_ -= static_cast<double>(bytes - unpaced);
        if (tokens_ >= 0) return now;
        return now + std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(-tokens_ / rate_));
    }

private:
    double rate_;
    std::size_t unpaced_;
    double depth_;
    bool pacing_ = false;
    double tokens_ = 0;
    Clock::time_point filled_;
};

}  // namespace

// The pace that all connections share.
struct Relay::Line {
    explicit Line(std::size_t rate) : pace(rate, 0) {}
    Clock::time_point due(std::size_t bytes) {
        std::lock_guard<std::mutex> lock(mutex);
        return pace.due(bytes);
    }
    std::mutex mutex;
    Pace pace;
};

struct Relay::Connection {
    explicit Connection(socket_t from) : client(from) {}
    socket_t client;
    std::atomic<socket_t> server{INVALID_SOCKET};
    Clock::time_point opened = Clock::now();
    std::atomic<bool> doomed{false};
    std::atomic<bool> cut{false};
    std::atomic<bool> reset{false};

    // A reset is sent when the client's socket closes with no lingering, which close_all() does once
    // the threads have seen the cut; a shutdown would send the end of the stream first.
    void hang_up(bool resetting = false) {
        if (resetting) reset = true;
        cut = true;
        std::lock_guard<std::mutex> lock(guard);
        woken.notify_all();
        if (closed) return;
        if (!reset) shutdown(client, kBoth);
        if (const socket_t s = server; s != INVALID_SOCKET) shutdown(s, kBoth);
    }
    // Waits until `due`, or until the connection is cut; false if it was.
    bool pause_until(Clock::time_point due) {
        std::unique_lock<std::mutex> lock(guard);
        woken.wait_until(lock, due, [this] { return cut.load(); });
        return !cut;
    }
    // Once closed, a socket's number may belong to anything: hang_up() no longer touches it.
    void close_all() {
        std::lock_guard<std::mutex> lock(guard);
        closed = true;
        if (reset) {
            const linger abortive{1, 0};
            setsockopt(client, SOL_SOCKET, SO_LINGER, reinterpret_cast<const char*>(&abortive), sizeof abortive);
        }
        close_socket(client);
        if (const socket_t s = server; s != INVALID_SOCKET) close_socket(s);
    }

private:
    std::mutex guard;
    std::condition_variable woken;
    bool closed = false;
};

Relay::Relay(Setup setup) : setup_(setup), line_(setup.line_rate ? std::make_unique<Line>(setup.line_rate) : nullptr) {
#ifdef _WIN32
    WSADATA data;
    WSAStartup(MAKEWORD(2, 2), &data);
#endif
    const socket_t listener = socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
    if (listener == INVALID_SOCKET) throw std::runtime_error("relay: no socket");
    listener_ = static_cast<std::uintptr_t>(listener);
    sockaddr_in address = loopback(0);
    socklen_t size = sizeof address;
    if (bind(listener, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0 || listen(listener, 64) != 0 ||
        getsockname(listener, reinterpret_cast<sockaddr*>(&address), &size) != 0) {
        close_socket(listener);
        throw std::runtime_error("relay: cannot listen on 127.0.0.1");
    }
    port_ = ntohs(address.sin_port);
    acceptor_ = std::thread([this] { accept_loop(); });
}

Relay::~Relay() { stop(); }

int Relay::port() const { return port_; }
std::string Relay::host() const {
#ifdef _WIN32
    return "localhost:" + std::to_string(port_);
#else
    return "127.0.0.1:" + std::to_string(port_);
#endif
}

std::size_t Relay::carried() const { return carried_; }

int Relay::accepted() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return accepted_;
}

std::vector<std::string> Relay::tunnels() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return tunnels_;
}

void Relay::cut() {
    std::lock_guard<std::mutex> lock(mutex_);
    // connections_ is never pruned, so ended connections are still listed; hang_up() leaves their
    // sockets alone once they are closed.
    for (const auto& connection : connections_) connection->hang_up();
}

void Relay::reset() {
    std::lock_guard<std::mutex> lock(mutex_);
    for (const auto& connection : connections_) connection->hang_up(true);
}

void Relay::cut_at_next_request() {
    std::lock_guard<std::mutex> lock(mutex_);
    // Touches no socket: the client's reader looks at the flag after its next recv(). Connections
    // accepted later are unaffected.
    for (const auto& connection : connections_) connection->doomed = true;
}

void Relay::stop() {
    {
        std::lock_guard<std::mutex> lock(mutex_);
        if (stopping_) return;
        stopping_ = true;
        for (const auto& connection : connections_) connection->hang_up();
    }
    // Joined without holding mutex_, which accept_loop() and serve() also take; holding it here
    // could deadlock. The listener is closed only after the loop that uses it has ended.
    acceptor_.join();
    close_socket(as_socket(listener_));
    // No thread is started once stopping_ is set, so the list no longer grows.
    for (std::thread& thread : threads_) thread.join();
#ifdef _WIN32
    WSACleanup();
#endif
}

void Relay::accept_loop() {
    const socket_t listener = as_socket(listener_);
    for (;;) {
        {
            std::lock_guard<std::mutex> lock(mutex_);
            if (stopping_) return;
        }
        // Looks again now and then, so that stop() needs nothing but the flag.
        fd_set readable;
        FD_ZERO(&readable);
        FD_SET(listener, &readable);
        timeval wait{0, 20000};
        if (select(static_cast<int>(listener + 1), &readable, nullptr, nullptr, &wait) <= 0) continue;
        const socket_t client = accept(listener, nullptr, nullptr);
        if (client == INVALID_SOCKET) continue;
        int yes = 1;
        setsockopt(client, IPPROTO_TCP, TCP_NODELAY, reinterpret_cast<const char*>(&yes), sizeof yes);
        auto connection = std::make_shared<Connection>(client);
        std::lock_guard<std::mutex> lock(mutex_);
        // stop() may have run since the check above. A connection added now would have missed its
        // hang_up(), and stop() could wait for its thread without end.
        if (stopping_) {
            close_socket(client);
            return;
        }
        ++accepted_;
        connections_.push_back(connection);
        threads_.emplace_back([this, connection] { serve(connection); });
    }
}

void Relay::serve(const std::shared_ptr<Connection>& connection) {
    Connection& c = *connection;
    const auto delay = setup_.delay;
    Pump towards_server, towards_client;

    int port = setup_.target_port;
    if (port == 0) {
        // A tunnelling proxy: read the CONNECT request, which reaches us a handshake and a way late.
        std::string request;
        char buffer[4096];
        while (request.find("\r\n\r\n") == std::string::npos && request.size() < 16384 && readable(c.client, c.cut)) {
            const int n = static_cast<int>(recv(c.client, buffer, sizeof buffer, 0));
            if (n <= 0) break;
            request.append(buffer, static_cast<size_t>(n));
        }
        std::string target;
        if (request.rfind("CONNECT ", 0) == 0) target = request.substr(8, request.find(' ', 8) - 8);
        const size_t colon = target.rfind(':');
        const std::string name = target.substr(0, colon);
        if (colon != std::string::npos && (name == "127.0.0.1" || name == "localhost")) port = std::stoi(target.substr(colon + 1));
        {
            std::lock_guard<std::mutex> lock(mutex_);
            tunnels_.push_back(target);
        }
        std::this_thread::sleep_until(std::max(Clock::now(), c.opened + 2 * delay) + 2 * delay);
        if (port == 0 || (c.server = connect_to(port)) == INVALID_SOCKET) {
            send_all(c.client, "HTTP/1.1 403 Not here\r\nContent-Length: 0\r\n\r\n");
            c.close_all();
            return;
        }
        send_all(c.client, "HTTP/1.1 200 Connection established\r\n\r\n");
        c.opened = Clock::now();   // already through a round trip, as the tunnel's first bytes are
        c.opened -= 2 * delay;
    } else if ((c.server = connect_to(port)) == INVALID_SOCKET) {
        c.close_all();
        return;
    }
    if (c.cut) c.hang_up();   // cut while it was being set up

    // Reading no faster than the pace lets the server's sends wait, as they would on a paced
    // server, instead of piling its bytes up here. Unpaced, `pace` is null.
    const auto read_into = [this, &c](socket_t from, Pump& pump, auto due, Pace* pace, Line* line) {
        char buffer[65536];
        while (readable(from, c.cut)) {
            const size_t most = pace ? pace->next_read(sizeof buffer) : line ? Pace::kPiece : sizeof buffer;
            const int n = static_cast<int>(recv(from, buffer, static_cast<int>(most), 0));
            if (n > 0 && from == c.client && c.doomed) {
                c.hang_up();
                break;
            }
            if (n <= 0) break;
            if (from == c.client) carried_ += static_cast<size_t>(n);
            if (pace && !c.pause_until(pace->due(static_cast<size_t>(n)))) break;
            if (line && !c.pause_until(line->due(static_cast<size_t>(n)))) break;
            pump.push(due(), std::string(buffer, static_cast<size_t>(n)));
        }
        pump.push(Clock::now(), {});
    };
    const auto write_from = [&c](Pump& pump, socket_t to) {
        for (;;) {
            Pump::Piece piece = pump.pop();
            if (piece.bytes.empty()) {
                if (!c.cut) shutdown(to, kSending);
                return;
            }
            std::this_thread::sleep_until(piece.due);
            if (c.cut || !send_all(to, piece.bytes)) {
                c.hang_up();
                // Drain until the reader has finished.
                while (!pump.pop().bytes.empty()) {
                }
                return;
            }
        }
    };
    const socket_t server = c.server;
    Pace pace(setup_.rate, setup_.rate_after);
    std::thread up_reader(read_into, c.client, std::ref(towards_server),
                          [&c, delay] { return std::max(Clock::now(), c.opened + 2 * delay) + delay; }, nullptr,
                          nullptr);
    std::thread down_reader(read_into, server, std::ref(towards_client), [delay] { return Clock::now() + delay; },
                            setup_.rate > 0 ? &pace : nullptr, line_.get());
    std::thread up_writer(write_from, std::ref(towards_server), server);
    write_from(towards_client, c.client);
    up_writer.join();
    up_reader.join();
    down_reader.join();
    c.close_all();
}

}  // namespace vanteo::test
