#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <exception>
#include <functional>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace vanteo::http {

/// Which redirects are followed, up to Options::max_redirects; any other answer is the final one.
enum class Redirects {
    follow,                 // every 3xx with a Location but 304
    only_301_302_303_307,   // those four, and one of them without a Location is a failure
};

/// How far the response now arriving has come, as sent: what a request's caller is told at its turns.
struct ResponseProgress {
    std::uint64_t received = 0;            // bytes of the final response's body so far, as sent
    std::optional<std::uint64_t> length;   // what that response's head announced, once it has arrived
};

/// How long a request may take.
struct Limits {
    std::chrono::milliseconds connect_timeout{30'000};
    // A transfer that moves fewer than stall_bytes in stall_time is given up; a moving one never is.
    long stall_bytes = 1;
    std::chrono::seconds stall_time{60};
    // A body held whole (get() without a sink) must arrive whole within this, from the request's start
    // to its last byte, connections and every redirect hop included; zero: no bound. A peer that
    // trickles a few bytes now and then would otherwise keep the window waiting for months. A body
    // streamed into a sink has no such bound: its caller bounds it.
    std::chrono::milliseconds held_body_time{60'000};
};

/// The time a caller's turns are counted by, which the client's waits for its peer take: the steady
/// clock, or a test's own.
class Clock {
public:
    virtual ~Clock() = default;
    virtual std::chrono::steady_clock::time_point now() const = 0;
    /// The client is about to wait for its peer, `wanted` at most; returns how long it may wait in
    /// fact (its peer may end the wait sooner).
    virtual std::chrono::milliseconds wait(std::chrono::milliseconds wanted) = 0;
};

/// The steady clock, whose waits are as long as they are wanted.
Clock& steady_clock();

/// The turns a caller takes on the requesting thread while its request waits.
struct Turns {
    /// The turn; it may throw to end the request, which then leaves get() with what it threw. It must
    /// start no request itself: requests share the run's connection cache, which has no lock, and a
    /// request started inside another's turn is refused with a std::logic_error.
    std::function<void()> take;
    /// take() is called every `interval` by `clock`, whatever the peer does (sending, silent, still
    /// connecting), and never more often. The caller chooses it; the client has none of its own.
    std::chrono::milliseconds interval{};
    Clock* clock = &steady_clock();
};

/// What every request of one caller shares, made by the caller and handed down to each step that
/// makes a request: whom to trust, its turns, its limits.
struct Context {
    std::string ca_file;   // PEM trusted in place of the system's store; empty: the system's
    Turns turns{};
    Limits limits{};
};

/// Everything that makes one kind of request differ from another.
struct Options {
    std::vector<std::pair<std::string, std::string>> headers;
    bool decompress = true;          // ask for every encoding libcurl reads and undo it
    bool strict_address = false;     // send the address as written; refuse spaces, controls, non-ASCII
    Redirects redirects = Redirects::follow;
    long max_redirects = 30;
    std::size_t read_size = 0;       // largest piece handed to the sink; 0: libcurl's default
    // The most get() without a sink holds; an answer that streams without end must not take all memory.
    std::size_t max_held_body = std::size_t{32} << 20;
    // Told, just before each of the context's turns, how far the response has come; may throw as a
    // turn may.
    std::function<void(const ResponseProgress&)> progress{};
    // A connection of its own, closed once its Transfers end, not kept in the run's cache: for the
    // extra connections of one download, which the next request has no use for.
    bool own_connection = false;
    // This request's stall limit where it is to be shorter than its context's.
    std::optional<std::chrono::seconds> stall_time{};
};

/// What failed, as far as asking again could help.
enum class Failure {
    other,        // the address, a redirect, the certificate, an option, a body that does not decode...
    connection,   // no connection, or it failed or fell silent before the final response's head arrived
    broken_off,   // the final response's head had arrived and its body broke off: the connection closed
                  // or reset before its end, a TLS read error, the stall limit
};

/// The address refused, the connection or the transfer failed.
class Error : public std::runtime_error {
public:
    explicit Error(const std::string& what, std::string address = {}, Failure failure = Failure::other)
        : std::runtime_error(what), address_(std::move(address)), failure_(failure) {}
    /// The address that get() was asked for, whichever hop failed; empty outside get().
    const std::string& address() const { return address_; }
    Failure failure() const { return failure_; }

private:
    std::string address_;
    Failure failure_;
};

/// The final response's head, as far as the program reads it. Each field is read once, as HTTP reads
/// a field sent on several lines; a text is empty when the response sends no such field, or sends a
/// field of one value more than once.
struct Head {
    long status = 0;
    std::string content_type;
    std::optional<std::uint64_t> length;   // Content-Length, of the body as sent
    bool encoded = false;                  // the body is sent in a content coding, identity aside
    std::string etag;
    std::string last_modified;
    std::string content_range;
    bool ranges = false;                   // Accept-Ranges names bytes
};

/// Receives a response as it arrives. head() and body() may throw to end the transfer.
struct Sink {
    virtual ~Sink() = default;
    /// Called once with the final response's head as soon as it has arrived, before its first body
    /// piece, also when the body then breaks off.
    virtual void head(const Head&) {}
    virtual void body(std::string_view piece) = 0;
};

/// GETs `address` into `sink`; returns the final head. Throws Error, or what the sink or a turn threw.
/// Requests share one cache of connections, name lookups and TLS sessions for the whole run, so they
/// are made from one thread, one at a time, as the program makes all of them.
Head get(const std::string& address, const Context& context, const Options& options, Sink& sink);

/// Several requests at once, each as get() makes it and into a sink of its own, driven from the
/// requesting thread with one set of turns for all: the pieces of one file fetched side by side.
/// Each request has a connection of its own; none shares a connection with another at once.
class Transfers {
public:
    /// What a request came to: its final head (as far as it arrived) and what ended it, nothing when
    /// its body arrived whole; a failure is an Error or what its sink threw.
    using Ended = std::function<void(const Head& head, std::exception_ptr failure)>;

    explicit Transfers(const Context& context);
    /// Ends whatever still runs.
    ~Transfers();
    Transfers(const Transfers&) = delete;
    Transfers& operator=(const Transfers&) = delete;

    /// Starts a request, also from a callback of another's; it moves once run() runs. `ended` is
    /// called from run() once the request has ended, unless it was stopped.
    int start(const std::string& address, const Options& options, Sink& sink, Ended ended);
    /// Ends a request now, also from a callback of another's; its `ended` is not called.
    void stop(int request);
    /// The address a request's last hop was made to: where its redirects led.
    std::string last_address(int request) const;

    /// Runs until no request is left. `round` is called after each round of the transfers, and
    /// `before_turn` just before each turn; what they or a turn throw leaves run() with all the
    /// requests ended. The next wait for the peers ends within `wake_within`, when `round` sets it.
    void run(const std::function<void()>& round = {}, const std::function<void()>& before_turn = {});
    void wake_within(std::chrono::milliseconds wait);

    struct Impl;

private:
    friend class One;   // get(): one request, with the time a body held whole has
    std::unique_ptr<Impl> impl_;
};

/// A whole response held in memory.
struct Response {
    Head head;
    std::string body;
};

/// GETs `address` and keeps the whole body, within Limits::held_body_time; throws Error when it grows
/// past Options::max_held_body.
Response get(const std::string& address, const Context& context, const Options& options);

/// GETs `address` and decodes the whole body by the response's charset into UTF-8 (see
/// charset::to_utf8); throws as get() does.
std::string get_text(const std::string& address, const Context& context, const Options& options);

}  // namespace vanteo::http
