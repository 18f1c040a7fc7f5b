#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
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

/// How far a request has come, as its caller is told while it waits.
struct Progress {
    std::uint64_t received = 0;            // bytes of the final response's body so far, as sent
    std::optional<std::uint64_t> length;   // what that response's head announced, once it has arrived
};

/// Called on the requesting thread while a request runs; may throw to end it.
using Waiting = std::function<void(const Progress&)>;

/// How long a request may take; the defaults are the program's.
struct Limits {
    std::chrono::milliseconds connect_timeout{30'000};
    // A transfer that moves fewer than stall_bytes in stall_time is given up; a moving one never is.
    long stall_bytes = 1;
    std::chrono::seconds stall_time{60};
    // The whole request, from its start to its body's last byte, connections and every redirect hop
    // included; zero: none. A body held whole must arrive whole: a peer that trickles a few bytes now
    // and then would otherwise keep the window waiting for months.
    std::chrono::milliseconds total_time{60'000};
};

/// Everything that makes one kind of request differ from another.
struct Options {
    std::vector<std::pair<std::string, std::string>> headers;
    bool decompress = true;          // ask for every encoding libcurl reads and undo it
    bool strict_address = false;     // send the address as written; refuse spaces, controls, non-ASCII
    Redirects redirects = Redirects::follow;
    long max_redirects = 30;
    std::string ca_file;             // PEM trusted in place of the system's store; empty: the system's
    std::size_t read_size = 0;       // largest piece handed to the sink; 0: libcurl's default
    Limits limits{};
    // The most get() without a sink holds; an answer that streams without end must not take all memory.
    std::size_t max_held_body = std::size_t{32} << 20;
    // Given a turn every waiting_interval by the clock, whatever the peer does (sending, silent,
    // still connecting), and never more often; what it throws leaves get() as it is.
    Waiting waiting{};
    std::chrono::milliseconds waiting_interval{50};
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

/// The final response's head, as far as the program reads it; a text is empty when the response
/// sends no such header.
struct Head {
    long status = 0;
    std::string content_type;
    std::string content_encoding;
    std::optional<std::uint64_t> length;   // Content-Length, of the body as sent
    std::string etag;
    std::string last_modified;
    std::string content_range;
};

/// Receives a response as it arrives. head() and body() may throw to end the transfer.
struct Sink {
    virtual ~Sink() = default;
    /// Called once with the final response's head as soon as it has arrived, before its first body
    /// piece, also when the body then breaks off.
    virtual void head(const Head&) {}
    virtual void body(std::string_view piece) = 0;
};

/// GETs `address` into `sink`; returns the final head. Throws Error, or what the sink threw.
/// Requests share one cache of connections, name lookups and TLS sessions for the whole run, so they
/// are made from one thread at a time, as the program makes all of them.
Head get(const std::string& address, const Options& options, Sink& sink);

/// A whole response held in memory.
struct Response {
    Head head;
    std::string body;
};

/// GETs `address` and keeps the whole body; throws Error when it grows past Options::max_held_body.
Response get(const std::string& address, const Options& options);

/// GETs `address` and decodes the whole body by the response's charset into UTF-8 (see
/// charset::to_utf8); throws as get() does.
std::string get_text(const std::string& address, const Options& options);

/// The address begins with http:// or https://, the scheme in either case.
bool is_web_address(std::string_view address);

/// Percent-encodes everything but RFC 3986's unreserved characters, for use as one query value.
std::string encode_query_value(std::string_view text);

/// The address as the client sends it in its ordinary mode: fragment dropped, characters that an
/// address may not carry percent-encoded, existing escapes in upper case.
std::string normalise_address(std::string_view address);

}  // namespace vanteo::http
