#include "platform/http.h"

#include "platform/address.h"
#include "platform/ascii.h"
#include "platform/charset.h"
#include "platform/fields.h"
#include "platform/inflate.h"
#include "platform/proxy.h"

#include <curl/curl.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <exception>
#include <memory>
#include <mutex>
#include <map>
#include <optional>
#include <utility>
#include <vector>

namespace vanteo::http {
namespace {

void global_init() {
    static std::once_flag once;
    static CURLcode result = CURLE_OK;
    std::call_once(once, [] { result = curl_global_init(CURL_GLOBAL_DEFAULT); });
    if (result != CURLE_OK)
        throw Error(std::string("libcurl could not be initialised: ") + curl_easy_strerror(result));
}

struct EasyDeleter {
    void operator()(CURL* handle) const { curl_easy_cleanup(handle); }
};
using Easy = std::unique_ptr<CURL, EasyDeleter>;

struct ShareDeleter {
    void operator()(CURLSH* share) const { curl_share_cleanup(share); }
};
using Share = std::unique_ptr<CURLSH, ShareDeleter>;

// Connections, name lookups and TLS sessions, kept for the whole run: a request to a host whose
// connection is still open skips the lookup and both handshakes. libcurl reuses a connection only
// for a request of the same scheme, host, port, proxy and TLS settings (trust and checks included),
// and a session only for the same host and TLS settings; each request still has a transfer of its
// own, so no option of one request reaches another. Every request runs on the one thread, one at a
// time (see Running), so the share needs no lock.
CURLSH* run_cache() {
    static const Share share = [] {
        Share made(curl_share_init());
        if (!made) throw Error("libcurl could not create its connection cache");
        for (const curl_lock_data kind : {CURL_LOCK_DATA_CONNECT, CURL_LOCK_DATA_DNS, CURL_LOCK_DATA_SSL_SESSION})
            if (const CURLSHcode result = curl_share_setopt(made.get(), CURLSHOPT_SHARE, kind); result != CURLSHE_OK)
                throw Error(std::string("libcurl cannot share its cache: ") + curl_share_strerror(result));
        return made;
    }();
    return share.get();
}

// Name lookups and TLS sessions for requests with connections of their own, which stay in their
// Transfers' multi handle and close with it.
CURLSH* own_connections_cache() {
    static const Share share = [] {
        Share made(curl_share_init());
        if (!made) throw Error("libcurl could not create its connection cache");
        for (const curl_lock_data kind : {CURL_LOCK_DATA_DNS, CURL_LOCK_DATA_SSL_SESSION})
            if (const CURLSHcode result = curl_share_setopt(made.get(), CURLSHOPT_SHARE, kind); result != CURLSHE_OK)
                throw Error(std::string("libcurl cannot share its cache: ") + curl_share_strerror(result));
        return made;
    }();
    return share.get();
}

// Marks the one run of requests that uses the run's caches. A turn or a sink runs inside it, with
// libcurl's callbacks on the stack, and requests it ran would use the caches beside it.
class Running {
public:
    Running() {
        if (running_.exchange(true)) refuse();
    }
    static void refuse_if_running() {
        if (running_) refuse();
    }
    ~Running() { running_ = false; }
    Running(const Running&) = delete;
    Running& operator=(const Running&) = delete;

private:
    [[noreturn]] static void refuse() {
        throw std::logic_error(
            "a request was started while another one ran, from its turn or its sink: requests share the run's "
            "connection cache, which has no lock");
    }
    static inline std::atomic<bool> running_{false};
};

struct MultiDeleter {
    void operator()(CURLM* multi) const { curl_multi_cleanup(multi); }
};
using Multi = std::unique_ptr<CURLM, MultiDeleter>;

struct ListDeleter {
    void operator()(curl_slist* list) const { curl_slist_free_all(list); }
};
using List = std::unique_ptr<curl_slist, ListDeleter>;

// Each option decides what is fetched, how, or for how long, and libcurl leaves one that it refuses
// unset or as it was: a refused address would leave the hop none to fetch, a refused proxy would
// connect directly, a refused limit would keep libcurl's default (no stall limit) or the previous
// hop's. An older or smaller libcurl that does not know a check must not silently drop it either.
void require(CURLcode result, const char* option) {
    if (result != CURLE_OK) throw Error(std::string("libcurl refuses ") + option + ": " + curl_easy_strerror(result));
}

using ascii::equal_nocase;
using ascii::starts_with_nocase;

// A field's items as one line would hold them.
std::string joined(const std::vector<std::string>& items) {
    std::string text;
    for (const std::string& item : items) text += (text.empty() ? "" : ", ") + item;
    return text;
}

// When the caller's next turn is due, by the turns' clock; no turns without a turn to take.
class Cadence {
public:
    explicit Cadence(const Turns& turns) : turns_(turns) {
        if (turns_.take && (turns_.interval.count() <= 0 || !turns_.clock))
            throw std::logic_error("turns without an interval or a clock to take them by");
        if (turns_.take) next_ = turns_.clock->now() + turns_.interval;
    }

    bool due() const { return turns_.take && turns_.clock->now() >= next_; }

    // Takes the turn now; the next one is due an interval after it has ended.
    void take() {
        turns_.take();
        next_ = turns_.clock->now() + turns_.interval;
    }

    // How long the transfer may wait for its peer: until the next turn. Without turns, a second, in
    // which libcurl's own timers still end the wait when they are due.
    std::chrono::milliseconds wait() const {
        if (!turns_.take) return std::chrono::seconds(1);
        const auto left = std::chrono::ceil<std::chrono::milliseconds>(next_ - turns_.clock->now());
        return turns_.clock->wait(std::clamp(left, std::chrono::milliseconds(0), turns_.interval));
    }

private:
    const Turns& turns_;
    std::chrono::steady_clock::time_point next_{};
};

// Redirects are followed here rather than by libcurl, so that every hop is checked and has the
// proxy that the system chooses for its own address.
bool follows_itself(const Options& options, long status, bool location) {
    if (options.redirects == Redirects::only_301_302_303_307)
        return status == 301 || status == 302 || status == 303 || status == 307;
    return status >= 300 && status <= 399 && status != 304 && location;
}

// The address as this kind of request sends it: as written but checked, or normalised.
std::string as_sent(const std::string& address, const Options& options) {
    return options.strict_address ? strict_address(address) : normalise_address(address);
}

}  // namespace

// One request across its hops, as libcurl calls back into it. What lasts the request: its handle and
// headers, the sink, the decoder of the final response's body, what its sink threw. What each hop
// changes: the address, the fields of the response now arriving, and whether that response is the
// answer or a redirect's, whose body is dropped.
class Request {
public:
    Request(Transfers::Impl& loop, int id, const std::string& address, const Options& options, Sink& sink,
            Transfers::Ended ended, std::chrono::milliseconds total_time);
    Request(const Request&) = delete;
    Request& operator=(const Request&) = delete;

    // Sets the next hop up: its address, proxy and what is left of the request's time.
    void begin_hop();
    // The hop has ended with `result`: true when a redirect leads on, whose hop is set up; throws
    // Error when the hop failed.
    bool hop_ended(CURLcode result);
    // The answer has arrived whole: what reached the sink is all of it.
    Head finish() {
        give_head();
        if (decoder_) decoder_->finish();
        return head();
    }

    // A line of a response's head, its status line and the blank line that ends it included.
    void header_line(std::string_view line) {
        if (line == "\r\n" || line == "\n") {
            const long status = this->status();
            discarding_ = follows_itself(options_, status, fields_.has("Location"));
            // An interim answer (100 Continue, 103 Early Hints) is followed by the real one.
            final_head_ = !discarding_ && status >= 200;
            if (final_head_) give_head();
        } else if (starts_with_nocase(line, "HTTP/")) {
            fields_.clear();   // a new response: an interim one's, a redirect's or the final one
        } else {
            fields_.add(line);
        }
    }

    // A piece of a response's body as sent.
    void body_piece(std::string_view piece) {
        if (discarding_ || piece.empty()) return;
        give_head();
        if (decoder_)
            decoder_->feed(piece, [this](std::string_view decoded) { sink_.body(decoded); });
        else
            sink_.body(piece);
    }

    // What the request's caller is told of it now; nothing of a redirect's body.
    ResponseProgress progress() const {
        ResponseProgress progress;
        if (!final_head_) return progress;
        curl_off_t received = 0;
        if (curl_easy_getinfo(handle(), CURLINFO_SIZE_DOWNLOAD_T, &received) == CURLE_OK && received > 0)
            progress.received = static_cast<std::uint64_t>(received);
        progress.length = announced_length();
        return progress;
    }

    Head head() const {
        Head head;
        head.status = status();
        head.content_type = fields_.single("Content-Type");
        head.length = announced_length();
        head.encoded = !fields_.codings().empty();
        head.etag = fields_.single("ETag");
        head.last_modified = fields_.single("Last-Modified");
        head.content_range = fields_.single("Content-Range");
        const std::vector<std::string> ranges = fields_.list("Accept-Ranges");
        head.ranges = std::any_of(ranges.begin(), ranges.end(), [](const std::string& r) { return equal_nocase(r, "bytes"); });
        return head;
    }

    // What its sink threw, kept to end the request with once libcurl has unwound.
    void fail(std::exception_ptr failure) { failure_ = std::move(failure); }
    const std::exception_ptr& failure() const { return failure_; }

    CURL* handle() const { return easy_.get(); }
    int id() const { return id_; }
    const std::string& address() const { return address_; }
    const std::string& current() const { return current_; }
    const Options& options() const { return options_; }
    Transfers::Ended take_ended() { return std::move(ended_); }

    bool attached = false;   // in the multi handle
    bool stopped = false;

private:
    std::pair<Transfers::Impl*, Request*> callback_data_{};

public:
private:
    // The Content-Length of the response now arriving, as libcurl reads it to find the body's end.
    std::optional<std::uint64_t> announced_length() const {
        curl_off_t length = -1;
        if (curl_easy_getinfo(handle(), CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &length) != CURLE_OK || length < 0) return {};
        return static_cast<std::uint64_t>(length);
    }

    long status() const {
        long code = 0;
        curl_easy_getinfo(handle(), CURLINFO_RESPONSE_CODE, &code);
        return code;
    }

    // Once the final response's head has arrived, or at the end of a transfer that had none.
    void give_head() {
        if (head_given_) return;
        head_given_ = true;
        if (options_.decompress) decoder_.emplace(joined(fields_.codings()));
        sink_.head(head());
    }

    int id_;
    std::string address_;   // as the caller gave it
    Options options_;
    Sink& sink_;
    Transfers::Ended ended_;
    Easy easy_;
    List headers_;
    char error_buffer_[CURL_ERROR_SIZE] = {};
    std::chrono::milliseconds total_time_;
    std::chrono::steady_clock::time_point deadline_;
    long redirects_ = 0;
    std::optional<ContentDecoder> decoder_;
    bool head_given_ = false;
    std::exception_ptr failure_;
    // Of the hop now made, and the response now arriving.
    std::string current_;
    Fields fields_;
    bool final_head_ = false;   // its head has arrived whole, and it is the answer
    bool discarding_ = false;   // it is a redirect's, which we follow ourselves
};

// The loop that drives a Transfers' requests: one multi handle, the turns, the requests by number.
// Requests started or stopped from a callback are attached or removed once libcurl has unwound.
struct Transfers::Impl {
    explicit Impl(const Context& c) : context(c), cadence(c.turns), multi(curl_multi_init()) {
        if (!multi) throw Error("libcurl could not create a transfer");
        // One transfer a connection: streams multiplexed on one connection share its limit.
        if (const CURLMcode set = curl_multi_setopt(multi.get(), CURLMOPT_PIPELINING, CURLPIPE_NOTHING); set != CURLM_OK)
            throw Error(std::string("libcurl refuses CURLMOPT_PIPELINING: ") + curl_multi_strerror(set));
    }

    ~Impl() {
        for (auto& [id, request] : requests)
            if (request->attached) curl_multi_remove_handle(multi.get(), request->handle());
    }

    Request* find(int id) const {
        const auto found = requests.find(id);
        return found == requests.end() ? nullptr : found->second.get();
    }

    int start(const std::string& address, const Options& options, Sink& sink, Ended ended,
              std::chrono::milliseconds total_time) {
        global_init();
        const int id = ++last_id;
        auto request = std::make_unique<Request>(*this, id, address, options, sink, std::move(ended), total_time);
        requests.emplace(id, std::move(request));
        return id;
    }

    void attach(Request& request) {
        if (const CURLMcode added = curl_multi_add_handle(multi.get(), request.handle()); added != CURLM_OK)
            throw Error(std::string("libcurl cannot start the transfer: ") + curl_multi_strerror(added));
        request.attached = true;
    }

    void detach(Request& request) {
        if (request.attached) curl_multi_remove_handle(multi.get(), request.handle());
        request.attached = false;
    }

    // The requests that wait to be attached, and the stopped ones, which go.
    void settle() {
        for (auto it = requests.begin(); it != requests.end();) {
            Request& request = *it->second;
            if (request.stopped) {
                detach(request);
                it = requests.erase(it);
                continue;
            }
            if (!request.attached) attach(request);
            ++it;
        }
    }

    // The request has ended; whoever started it is told, and may start others.
    void end(Request& request, const Head& head, std::exception_ptr failure) {
        if (failure) {
            // Whoever reports it can tell which request failed.
            try {
                std::rethrow_exception(failure);
            } catch (const Error& e) {
                if (e.address().empty()) failure = std::make_exception_ptr(Error(e.what(), request.address(), e.failure()));
            } catch (...) {
            }
        }
        Ended ended = request.take_ended();
        requests.erase(request.id());
        if (ended) ended(head, failure);
    }

    // A hop has ended: the next one follows a redirect, or the request has ended. What its caller does
    // with the end is the caller's: it may throw, and leave run().
    void hop_done(Request& request, CURLcode result) {
        detach(request);
        Head head;
        std::exception_ptr failure;
        try {
            if (request.hop_ended(result)) {
                attach(request);
                return;
            }
            head = request.finish();
        } catch (...) {
            failure = request.failure() ? request.failure() : std::current_exception();
            head = request.head();
        }
        end(request, head, failure);
    }

    // The caller's turn once the clock says it is due, told first how far each answer has come.
    void turn_if_due() {
        if (!cadence.due()) return;
        for (const auto& [id, request] : requests)
            if (!request->stopped && request->options().progress) request->options().progress(request->progress());
        if (before_turn && *before_turn) (*before_turn)();
        cadence.take();
    }

    // From inside libcurl's callbacks: what a turn threw ends the run, not only the request it
    // interrupted.
    bool turn_from_callback() {
        try {
            turn_if_due();
            return true;
        } catch (...) {
            turn_failure = std::current_exception();
            return false;
        }
    }

    void rethrow_failure() {
        if (turn_failure) std::rethrow_exception(std::exchange(turn_failure, nullptr));
    }

    void run() {
        const Running running;
        for (;;) {
            settle();
            if (requests.empty()) return;
            int running_transfers = 0;
            if (const CURLMcode performed = curl_multi_perform(multi.get(), &running_transfers); performed != CURLM_OK)
                throw Error(std::string("libcurl failed during the transfer: ") + curl_multi_strerror(performed));
            rethrow_failure();
            std::vector<std::pair<CURL*, CURLcode>> done;
            int queued = 0;
            while (const CURLMsg* message = curl_multi_info_read(multi.get(), &queued))
                if (message->msg == CURLMSG_DONE) done.emplace_back(message->easy_handle, message->data.result);
            for (const auto& [handle, result] : done) {
                // Only an attached request: a request started since may have the handle's address.
                const auto found = std::find_if(requests.begin(), requests.end(), [h = handle](const auto& r) {
                    return r.second->attached && r.second->handle() == h;
                });
                if (found == requests.end() || found->second->stopped) continue;
                hop_done(*found->second, result);
            }
            if (round && *round) (*round)();
            turn_if_due();
            settle();
            if (requests.empty()) return;
            if (!done.empty()) continue;   // a new hop or request may be ready to go at once
            auto wait = cadence.wait();
            if (wake) wait = std::min(wait, *std::exchange(wake, std::nullopt));
            if (const CURLMcode polled = curl_multi_poll(multi.get(), nullptr, 0, static_cast<int>(wait.count()), nullptr);
                polled != CURLM_OK)
                throw Error(std::string("libcurl failed waiting for the transfer: ") + curl_multi_strerror(polled));
        }
    }

    const Context& context;
    Cadence cadence;
    Multi multi;
    std::map<int, std::unique_ptr<Request>> requests;
    int last_id = 0;
    std::exception_ptr turn_failure;   // what a turn threw from inside a callback
    const std::function<void()>* round = nullptr;
    const std::function<void()>* before_turn = nullptr;
    std::optional<std::chrono::milliseconds> wake;
};

namespace {

size_t on_body(char* data, size_t size, size_t count, void* user) {
    auto& [loop, request] = *static_cast<std::pair<Transfers::Impl*, Request*>*>(user);
    const size_t bytes = size * count;
    // Nothing may leave a callback through libcurl's C frames.
    try {
        request->body_piece(std::string_view(data, bytes));
    } catch (...) {
        request->fail(std::current_exception());
        return 0;   // fewer bytes than given: libcurl ends the transfer with a write error
    }
    // A body that arrives faster than libcurl hands back control (up to a hundred reads) still gives
    // the turns when they are due.
    return loop->turn_from_callback() ? bytes : 0;
}

size_t on_header(char* data, size_t size, size_t count, void* user) {
    auto& [loop, request] = *static_cast<std::pair<Transfers::Impl*, Request*>*>(user);
    const size_t bytes = size * count;
    try {
        request->header_line(std::string_view(data, bytes));
        return bytes;
    } catch (...) {
        request->fail(std::current_exception());
        return 0;   // fewer bytes than given: libcurl ends the transfer
    }
}

// Sets up what every request of the program shares.
void set_common(CURL* handle, const Context& context, const Options& options, char* error_buffer,
                curl_slist* headers) {
    require(curl_easy_setopt(handle, CURLOPT_SHARE, options.own_connection ? own_connections_cache() : run_cache()),
            "CURLOPT_SHARE");
    require(curl_easy_setopt(handle, CURLOPT_ERRORBUFFER, error_buffer), "CURLOPT_ERRORBUFFER");
    require(curl_easy_setopt(handle, CURLOPT_NOSIGNAL, 1L), "CURLOPT_NOSIGNAL");
    require(curl_easy_setopt(handle, CURLOPT_PROTOCOLS_STR, "http,https"), "CURLOPT_PROTOCOLS_STR");
    require(curl_easy_setopt(handle, CURLOPT_REDIR_PROTOCOLS_STR, "http,https"), "CURLOPT_REDIR_PROTOCOLS_STR");
    require(curl_easy_setopt(handle, CURLOPT_SSL_VERIFYPEER, 1L), "CURLOPT_SSL_VERIFYPEER");
    require(curl_easy_setopt(handle, CURLOPT_SSL_VERIFYHOST, 2L), "CURLOPT_SSL_VERIFYHOST");
#ifdef _WIN32
    // Schannel refuses a certificate whose revocation server it cannot reach (a company proxy, a
    // filtered network) as if it were revoked; browsers go on, and so do we. A revoked one is
    // still refused.
    require(curl_easy_setopt(handle, CURLOPT_SSL_OPTIONS, static_cast<long>(CURLSSLOPT_REVOKE_BEST_EFFORT)),
            "CURLOPT_SSL_OPTIONS");
#endif
    if (!context.ca_file.empty()) {
        require(curl_easy_setopt(handle, CURLOPT_CAINFO, context.ca_file.c_str()), "CURLOPT_CAINFO");
        // In place of the system's store, not beside it. A TLS library without CA folders has none
        // to clear.
        const CURLcode no_path = curl_easy_setopt(handle, CURLOPT_CAPATH, nullptr);
        if (no_path != CURLE_NOT_BUILT_IN) require(no_path, "CURLOPT_CAPATH");
    }
#ifndef _WIN32
    // AES-128 first: as strong for TLS as AES-256 and a third cheaper to decrypt, which is most of
    // what a download over https costs the client. A TLS library without the option ignores it;
    // Schannel, with it, would take a newer way of setting up that older Windows lacks.
    const CURLcode ciphers = curl_easy_setopt(
        handle, CURLOPT_TLS13_CIPHERS, "TLS_AES_128_GCM_SHA256:TLS_AES_256_GCM_SHA384:TLS_CHACHA20_POLY1305_SHA256");
    if (ciphers != CURLE_NOT_BUILT_IN) require(ciphers, "CURLOPT_TLS13_CIPHERS");
#endif
    if (options.read_size)
        require(curl_easy_setopt(handle, CURLOPT_BUFFERSIZE, static_cast<long>(options.read_size)), "CURLOPT_BUFFERSIZE");
    require(curl_easy_setopt(handle, CURLOPT_HTTPHEADER, headers), "CURLOPT_HTTPHEADER");
    const Limits& limits = context.limits;
    require(curl_easy_setopt(handle, CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(limits.connect_timeout.count())),
            "CURLOPT_CONNECTTIMEOUT_MS");
    require(curl_easy_setopt(handle, CURLOPT_LOW_SPEED_LIMIT, limits.stall_bytes), "CURLOPT_LOW_SPEED_LIMIT");
    const std::chrono::seconds stall_time = std::min(limits.stall_time, options.stall_time.value_or(limits.stall_time));
    require(curl_easy_setopt(handle, CURLOPT_LOW_SPEED_TIME, static_cast<long>(stall_time.count())),
            "CURLOPT_LOW_SPEED_TIME");
    require(curl_easy_setopt(handle, CURLOPT_WRITEFUNCTION, on_body), "CURLOPT_WRITEFUNCTION");
    require(curl_easy_setopt(handle, CURLOPT_HEADERFUNCTION, on_header), "CURLOPT_HEADERFUNCTION");
}

// Whether asking again could help: a connection that failed, or a body that broke off once its head
// had come. A handshake that fails is not among them, since Schannel reports most refused
// certificates that way.
Failure failure_of(CURLcode result, bool final_head) {
    switch (result) {
        case CURLE_PARTIAL_FILE:         // closed before the announced length or the last chunk
        case CURLE_RECV_ERROR:           // reset, a TLS read error; Schannel's word for a close too
        case CURLE_OPERATION_TIMEDOUT:   // the stall limit, or no connection in time
        case CURLE_SEND_ERROR:
        case CURLE_GOT_NOTHING:
        case CURLE_HTTP2:
        case CURLE_HTTP2_STREAM:
            return final_head ? Failure::broken_off : Failure::connection;
        case CURLE_COULDNT_RESOLVE_PROXY:
        case CURLE_COULDNT_RESOLVE_HOST:
        case CURLE_COULDNT_CONNECT:
            return Failure::connection;
        default:
            return Failure::other;
    }
}

// libcurl's words for a failed transfer, and the name of its result where they lack it: when a kept
// connection turns out closed, libcurl opens a new one, and its error text still tells of the first
// failure (a send on the closed connection) while the result names the last (no connection at all).
std::string failure_text(CURLcode result, const char* error_buffer) {
    const std::string name = curl_easy_strerror(result);
    if (!error_buffer[0]) return name;
    std::string text = error_buffer;
    if (text.find(name) == std::string::npos) text += "; " + name;
    return text;
}

}  // namespace

Request::Request(Transfers::Impl& loop, int id, const std::string& address, const Options& options, Sink& sink,
                 Transfers::Ended ended, std::chrono::milliseconds total_time)
    : id_(id),
      address_(address),
      options_(options),
      sink_(sink),
      ended_(std::move(ended)),
      easy_(curl_easy_init()),
      total_time_(total_time),
      deadline_(std::chrono::steady_clock::now() + total_time) {
    if (!is_web_address(address)) throw Error("only http and https addresses are fetched: " + address, address);
    current_ = as_sent(address, options_);
    if (!easy_) throw Error("libcurl could not create a transfer");
    const auto add_header = [&](const std::string& line) {
        curl_slist* grown = curl_slist_append(headers_.get(), line.c_str());
        if (!grown) throw Error("out of memory for request headers");
        headers_.release();
        headers_.reset(grown);
    };
    for (const auto& [name, value] : options_.headers) add_header(name + ": " + value);
    // We undo the encodings ourselves: libcurl's decoding takes a compressed stream cut short for
    // a whole one.
    if (options_.decompress) add_header(std::string("Accept-Encoding: ") + ContentDecoder::kAccepted);
    set_common(handle(), loop.context, options_, error_buffer_, headers_.get());
    // The callbacks' data: the loop, for the turns, and this request.
    callback_data_ = {&loop, this};
    require(curl_easy_setopt(handle(), CURLOPT_WRITEDATA, &callback_data_), "CURLOPT_WRITEDATA");
    require(curl_easy_setopt(handle(), CURLOPT_HEADERDATA, &callback_data_), "CURLOPT_HEADERDATA");
    begin_hop();
}

void Request::begin_hop() {
    if (total_time_.count() > 0) {
        // What is left of the request's time, not a new limit for each hop.
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline_ - std::chrono::steady_clock::now());
        if (left.count() <= 0)
            throw Error("not arrived whole within " + std::to_string(total_time_.count()) + " ms (" + address_ + ")");
        require(curl_easy_setopt(handle(), CURLOPT_TIMEOUT_MS, static_cast<long>(left.count())), "CURLOPT_TIMEOUT_MS");
    }
    require(curl_easy_setopt(handle(), CURLOPT_URL, current_.c_str()), "CURLOPT_URL");
    if (const auto proxy = proxy::system_proxy_for(current_))
        require(curl_easy_setopt(handle(), CURLOPT_PROXY, proxy->c_str()), "CURLOPT_PROXY");
    error_buffer_[0] = '\0';
    fields_.clear();
    discarding_ = false;
    final_head_ = false;
}

bool Request::hop_ended(CURLcode result) {
    if (failure_) std::rethrow_exception(failure_);
    // libcurl's clock starts a little after ours and counts whole milliseconds: it may give up a
    // moment before our deadline.
    if (result == CURLE_OPERATION_TIMEDOUT && total_time_.count() > 0 &&
        std::chrono::steady_clock::now() + std::chrono::milliseconds(5) >= deadline_)
        throw Error("not arrived whole within " + std::to_string(total_time_.count()) + " ms (" + address_ + ")");
    if (result != CURLE_OK)
        throw Error(failure_text(result, error_buffer_) + " (" + current_ + ")", {}, failure_of(result, final_head_));

    const long status = this->status();
    if (!follows_itself(options_, status, fields_.has("Location"))) return false;
    const char* next = nullptr;
    curl_easy_getinfo(handle(), CURLINFO_REDIRECT_URL, &next);
    if (!next) throw Error("redirect " + std::to_string(status) + " without a Location (" + current_ + ")");
    if (++redirects_ > options_.max_redirects)
        throw Error("more than " + std::to_string(options_.max_redirects) + " redirects (" + address_ + ")");
    if (!is_web_address(next)) throw Error("redirect to an address that is not http or https: " + std::string(next));
    current_ = as_sent(next, options_);
    begin_hop();
    return true;
}

Transfers::Transfers(const Context& context) : impl_(std::make_unique<Impl>(context)) {}
Transfers::~Transfers() = default;

int Transfers::start(const std::string& address, const Options& options, Sink& sink, Ended ended) {
    return impl_->start(address, options, sink, std::move(ended), std::chrono::milliseconds(0));
}

void Transfers::stop(int request) {
    if (Request* found = impl_->find(request)) found->stopped = true;
}

std::string Transfers::last_address(int request) const {
    const Request* found = impl_->find(request);
    return found ? found->current() : std::string();
}

void Transfers::run(const std::function<void()>& round, const std::function<void()>& before_turn) {
    impl_->round = &round;
    impl_->before_turn = &before_turn;
    impl_->run();
}

void Transfers::wake_within(std::chrono::milliseconds wait) {
    impl_->wake = impl_->wake ? std::min(*impl_->wake, wait) : wait;
}

// One request through a Transfers of its own; a body held whole has its request's time.
class One {
public:
    static Head get(const std::string& address, const Context& context, const Options& options, Sink& sink,
                    std::chrono::milliseconds total_time) {
        Running::refuse_if_running();
        Transfers transfers(context);
        Head head;
        std::exception_ptr failure;
        try {
            transfers.impl_->start(address, options, sink,
                                   [&](const Head& h, std::exception_ptr f) {
                                       head = h;
                                       failure = std::move(f);
                                   },
                                   total_time);
        } catch (const Error& e) {
            // Whoever reports it can tell which request failed.
            if (!e.address().empty()) throw;
            throw Error(e.what(), address, e.failure());
        }
        transfers.run();
        if (failure) std::rethrow_exception(failure);
        return head;
    }
};

Clock& steady_clock() {
    struct Steady : Clock {
        std::chrono::steady_clock::time_point now() const override { return std::chrono::steady_clock::now(); }
        std::chrono::milliseconds wait(std::chrono::milliseconds wanted) override { return wanted; }
    };
    static Steady clock;
    return clock;
}

Head get(const std::string& address, const Context& context, const Options& options, Sink& sink) {
    return One::get(address, context, options, sink, std::chrono::milliseconds(0));
}

std::string get_text(const std::string& address, const Context& context, const Options& options) {
    const Response response = get(address, context, options);
    return charset::to_utf8(response.body, charset::from_content_type(response.head.content_type));
}

Response get(const std::string& address, const Context& context, const Options& options) {
    struct Collect : Sink {
        Collect(const std::string& from, std::size_t most) : address(from), limit(most) {}
        const std::string& address;
        std::size_t limit;
        std::string bytes;
        void body(std::string_view piece) override {
            if (piece.size() > limit - bytes.size())
                throw Error("body larger than " + std::to_string(limit) + " bytes (" + address + ")");
            bytes.append(piece);
        }
    };
    Collect collect(address, options.max_held_body);
    Response response;
    response.head = One::get(address, context, options, collect, context.limits.held_body_time);
    response.body = std::move(collect.bytes);
    return response;
}

}  // namespace vanteo::http
