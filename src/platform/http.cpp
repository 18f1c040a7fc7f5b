#include "platform/http.h"

#include "platform/address.h"
#include "platform/ascii.h"
#include "platform/charset.h"
#include "platform/inflate.h"
#include "platform/proxy.h"

#include <curl/curl.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <exception>
#include <memory>
#include <mutex>
#include <optional>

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

// Marks the one request that uses the run's cache. A turn or a sink runs inside a request, with
// libcurl's callbacks on the stack, and a request it started would use the cache beside it.
class Running {
public:
    Running() {
        if (running_.exchange(true))
            throw std::logic_error(
                "a request was started while another one ran, from its turn or its sink: requests share the "
                "run's connection cache, which has no lock");
    }
    ~Running() { running_ = false; }
    Running(const Running&) = delete;
    Running& operator=(const Running&) = delete;

private:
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

std::string_view trimmed(std::string_view text) {
    const auto first = text.find_first_not_of(" \t\r\n");
    if (first == std::string_view::npos) return {};
    return text.substr(first, text.find_last_not_of(" \t\r\n") - first + 1);
}

// The header fields of one response, read once as libcurl hands over their lines, in order. A field
// sent on several lines is one list, its lines joined by commas, as HTTP reads it; a field that
// holds one value is of no use sent twice.
class Fields {
public:
    void clear() { lines_.clear(); }

    // "Name: value"; the status line, obsolete folding and anything else without a colon are no field.
    void add(std::string_view line) {
        const auto colon = line.find(':');
        if (colon == std::string_view::npos || colon == 0) return;
        lines_.emplace_back(trimmed(line.substr(0, colon)), trimmed(line.substr(colon + 1)));
    }

    bool has(std::string_view name) const {
        return std::any_of(lines_.begin(), lines_.end(), [&](const Line& l) { return equal_nocase(l.first, name); });
    }

    // The field's one value; empty when it is missing or sent more than once.
    std::string single(std::string_view name) const {
        const Line* found = nullptr;
        for (const Line& l : lines_) {
            if (!equal_nocase(l.first, name)) continue;
            if (found) return {};
            found = &l;
        }
        return found ? found->second : std::string();
    }

    // The field's list: every line's items, in order, empty items dropped.
    std::vector<std::string> list(std::string_view name) const {
        std::vector<std::string> items;
        for (const Line& l : lines_) {
            if (!equal_nocase(l.first, name)) continue;
            std::string_view rest = l.second;
            while (!rest.empty()) {
                const auto comma = std::min(rest.find(','), rest.size());
                if (const auto item = trimmed(rest.substr(0, comma)); !item.empty()) items.emplace_back(item);
                rest.remove_prefix(std::min(comma + 1, rest.size()));
            }
        }
        return items;
    }

private:
    using Line = std::pair<std::string, std::string>;
    std::vector<Line> lines_;
};

// The content codings a response's body is sent in, identity aside, in the order applied.
std::vector<std::string> codings_of(const Fields& fields) {
    std::vector<std::string> codings = fields.list("Content-Encoding");
    codings.erase(std::remove_if(codings.begin(), codings.end(), [](const std::string& c) { return equal_nocase(c, "identity"); }),
                  codings.end());
    return codings;
}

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

// One request across its hops, as libcurl calls back into it. What lasts the request: the sink, the
// decoder of the final response's body, the turns, what a callback threw. What each response of a
// hop changes: its fields, and whether it is the answer or a redirect's, whose body is dropped.
class Transfer {
public:
    Transfer(CURL* handle, Sink& sink, const Turns& turns, const Options& options)
        : handle_(handle), sink_(sink), options_(options), cadence_(turns) {}

    // A hop begins, to follow a redirect or as the first.
    void begin_hop() {
        fields_.clear();
        discarding_ = false;
        final_head_ = false;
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

    // A piece of a response's body as sent; the caller's turn follows when it is due, so that a body
    // that arrives faster than libcurl hands back control (up to a hundred reads) still gives turns.
    void body_piece(std::string_view piece) {
        if (!discarding_ && !piece.empty()) {
            give_head();
            if (decoder_)
                decoder_->feed(piece, [this](std::string_view decoded) { sink_.body(decoded); });
            else
                sink_.body(piece);
        }
        turn_if_due();
    }

    // The caller's turn once the clock says it is due, told first how far the answer has come.
    void turn_if_due() {
        if (!cadence_.due()) return;
        if (options_.progress) options_.progress(progress());
        cadence_.take();
    }

    std::chrono::milliseconds wait() const { return cadence_.wait(); }

    // The transfer has ended: what reached the sink is all of the answer.
    Head finish() {
        give_head();
        if (decoder_) decoder_->finish();
        return head();
    }

    // What a callback threw, kept to leave get() with once libcurl has unwound.
    void fail(std::exception_ptr failure) { failure_ = std::move(failure); }
    void rethrow_failure() const {
        if (failure_) std::rethrow_exception(failure_);
    }

    bool final_head() const { return final_head_; }
    bool names_location() const { return fields_.has("Location"); }

    long status() const {
        long code = 0;
        curl_easy_getinfo(handle_, CURLINFO_RESPONSE_CODE, &code);
        return code;
    }

private:
    // What the caller is told of the transfer now; nothing of a redirect's body.
    ResponseProgress progress() const {
        ResponseProgress progress;
        if (!final_head_) return progress;
        curl_off_t received = 0;
        if (curl_easy_getinfo(handle_, CURLINFO_SIZE_DOWNLOAD_T, &received) == CURLE_OK && received > 0)
            progress.received = static_cast<std::uint64_t>(received);
        progress.length = announced_length();
        return progress;
    }

    // The Content-Length of the response now arriving, as libcurl reads it to find the body's end.
    std::optional<std::uint64_t> announced_length() const {
        curl_off_t length = -1;
        if (curl_easy_getinfo(handle_, CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &length) != CURLE_OK || length < 0) return {};
        return static_cast<std::uint64_t>(length);
    }

    Head head() const {
        Head head;
        head.status = status();
        head.content_type = fields_.single("Content-Type");
        head.length = announced_length();
        head.encoded = !codings_of(fields_).empty();
        head.etag = fields_.single("ETag");
        head.last_modified = fields_.single("Last-Modified");
        head.content_range = fields_.single("Content-Range");
        return head;
    }

    // Once the final response's head has arrived, or at the end of a transfer that had none.
    void give_head() {
        if (head_given_) return;
        head_given_ = true;
        if (options_.decompress) decoder_.emplace(joined(codings_of(fields_)));
        sink_.head(head());
    }

    CURL* handle_;
    Sink& sink_;
    const Options& options_;
    Cadence cadence_;
    std::optional<ContentDecoder> decoder_;
    bool head_given_ = false;
    std::exception_ptr failure_;
    // Of the response now arriving.
    Fields fields_;
    bool final_head_ = false;   // its head has arrived whole, and it is the answer
    bool discarding_ = false;   // it is a redirect's, which we follow ourselves
};

size_t on_body(char* data, size_t size, size_t count, void* user) {
    auto& transfer = *static_cast<Transfer*>(user);
    const size_t bytes = size * count;
    // Nothing may leave a callback through libcurl's C frames.
    try {
        transfer.body_piece(std::string_view(data, bytes));
        return bytes;
    } catch (...) {
        transfer.fail(std::current_exception());
        return 0;   // fewer bytes than given: libcurl ends the transfer with a write error
    }
}

size_t on_header(char* data, size_t size, size_t count, void* user) {
    auto& transfer = *static_cast<Transfer*>(user);
    const size_t bytes = size * count;
    try {
        transfer.header_line(std::string_view(data, bytes));
        return bytes;
    } catch (...) {
        transfer.fail(std::current_exception());
        return 0;   // fewer bytes than given: libcurl ends the transfer
    }
}

// Sets up what every request of the program shares.
void set_common(CURL* handle, const Context& context, const Options& options, char* error_buffer,
                curl_slist* headers) {
    require(curl_easy_setopt(handle, CURLOPT_SHARE, run_cache()), "CURLOPT_SHARE");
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
    require(curl_easy_setopt(handle, CURLOPT_LOW_SPEED_TIME, static_cast<long>(limits.stall_time.count())),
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

// The address as this kind of request sends it: as written but checked, or normalised.
std::string as_sent(const std::string& address, const Options& options) {
    return options.strict_address ? strict_address(address) : normalise_address(address);
}

// Keeps a transfer in a multi handle while it lives: also when a turn throws, which ends the transfer
// and closes its connection.
class Attached {
public:
    Attached(CURLM* multi, CURL* easy) : multi_(multi), easy_(easy) {
        if (const CURLMcode added = curl_multi_add_handle(multi, easy); added != CURLM_OK)
            throw Error(std::string("libcurl cannot start the transfer: ") + curl_multi_strerror(added));
    }
    ~Attached() { curl_multi_remove_handle(multi_, easy_); }
    Attached(const Attached&) = delete;
    Attached& operator=(const Attached&) = delete;

private:
    CURLM* multi_;
    CURL* easy_;
};

// One hop, as curl_easy_perform() would make it, but driven here: curl_multi_poll() returns by the
// caller's next turn whatever the peer does, where libcurl's progress callback would come only about
// once a second while no byte moves. Its connection stays in the run's cache, as the easy way's does.
CURLcode run(CURL* handle, Transfer& transfer) {
    Multi multi(curl_multi_init());
    if (!multi) throw Error("libcurl could not create a transfer");
    const Attached attached(multi.get(), handle);
    for (;;) {
        int running = 0;
        if (const CURLMcode performed = curl_multi_perform(multi.get(), &running); performed != CURLM_OK)
            throw Error(std::string("libcurl failed during the transfer: ") + curl_multi_strerror(performed));
        if (!running) break;
        transfer.turn_if_due();
        const int timeout = static_cast<int>(transfer.wait().count());
        if (const CURLMcode polled = curl_multi_poll(multi.get(), nullptr, 0, timeout, nullptr); polled != CURLM_OK)
            throw Error(std::string("libcurl failed waiting for the transfer: ") + curl_multi_strerror(polled));
    }
    int queued = 0;
    while (const CURLMsg* message = curl_multi_info_read(multi.get(), &queued))
        if (message->msg == CURLMSG_DONE && message->easy_handle == handle) return message->data.result;
    throw Error("libcurl ended the transfer without a result");
}

Head perform(const std::string& address, const Context& context, const Options& options, Sink& sink,
             std::chrono::milliseconds total_time) {
    global_init();
    const Running running;
    if (!is_web_address(address)) throw Error("only http and https addresses are fetched: " + address);
    std::string current = as_sent(address, options);

    Easy easy(curl_easy_init());
    if (!easy) throw Error("libcurl could not create a transfer");
    List headers;
    const auto add_header = [&](const std::string& line) {
        curl_slist* grown = curl_slist_append(headers.get(), line.c_str());
        if (!grown) throw Error("out of memory for request headers");
        headers.release();
        headers.reset(grown);
    };
    for (const auto& [name, value] : options.headers) add_header(name + ": " + value);
    // We undo the encodings ourselves: libcurl's decoding takes a compressed stream cut short for
    // a whole one.
    if (options.decompress) add_header(std::string("Accept-Encoding: ") + ContentDecoder::kAccepted);
    char error_buffer[CURL_ERROR_SIZE];
    set_common(easy.get(), context, options, error_buffer, headers.get());

    Transfer transfer(easy.get(), sink, context.turns, options);
    require(curl_easy_setopt(easy.get(), CURLOPT_WRITEDATA, &transfer), "CURLOPT_WRITEDATA");
    require(curl_easy_setopt(easy.get(), CURLOPT_HEADERDATA, &transfer), "CURLOPT_HEADERDATA");

    using Clock = std::chrono::steady_clock;
    const bool limited = total_time.count() > 0;
    const Clock::time_point deadline = Clock::now() + total_time;
    const auto late = [&] {
        return Error("not arrived whole within " + std::to_string(total_time.count()) + " ms (" + address + ")");
    };
    for (long redirects = 0;; ++redirects) {
        if (limited) {
            // What is left of the request's time, not a new limit for each hop.
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
            if (left.count() <= 0) throw late();
            require(curl_easy_setopt(easy.get(), CURLOPT_TIMEOUT_MS, static_cast<long>(left.count())),
                    "CURLOPT_TIMEOUT_MS");
        }
        require(curl_easy_setopt(easy.get(), CURLOPT_URL, current.c_str()), "CURLOPT_URL");
        if (const auto proxy = proxy::system_proxy_for(current))
            require(curl_easy_setopt(easy.get(), CURLOPT_PROXY, proxy->c_str()), "CURLOPT_PROXY");
        error_buffer[0] = '\0';
        transfer.begin_hop();

        const CURLcode result = run(easy.get(), transfer);
        transfer.rethrow_failure();
        // libcurl's clock starts a little after ours and counts whole milliseconds: it may give up a
        // moment before our deadline.
        if (result == CURLE_OPERATION_TIMEDOUT && limited && Clock::now() + std::chrono::milliseconds(5) >= deadline)
            throw late();
        if (result != CURLE_OK)
            throw Error(failure_text(result, error_buffer) + " (" + current + ")", {},
                        failure_of(result, transfer.final_head()));

        const long status = transfer.status();
        if (!follows_itself(options, status, transfer.names_location())) break;
        const char* next = nullptr;
        curl_easy_getinfo(easy.get(), CURLINFO_REDIRECT_URL, &next);
        if (!next) throw Error("redirect " + std::to_string(status) + " without a Location (" + current + ")");
        if (redirects + 1 > options.max_redirects)
            throw Error("more than " + std::to_string(options.max_redirects) + " redirects (" + address + ")");
        current = next;
        if (!is_web_address(current)) throw Error("redirect to an address that is not http or https: " + current);
        current = as_sent(current, options);
    }
    return transfer.finish();
}

// Whoever reports a failure can tell which request failed.
Head get_naming_address(const std::string& address, const Context& context, const Options& options, Sink& sink,
                        std::chrono::milliseconds total_time) {
    try {
        return perform(address, context, options, sink, total_time);
    } catch (const Error& e) {
        if (!e.address().empty()) throw;
        throw Error(e.what(), address, e.failure());
    }
}

}  // namespace

Clock& steady_clock() {
    struct Steady : Clock {
        std::chrono::steady_clock::time_point now() const override { return std::chrono::steady_clock::now(); }
        std::chrono::milliseconds wait(std::chrono::milliseconds wanted) override { return wanted; }
    };
    static Steady clock;
    return clock;
}

Head get(const std::string& address, const Context& context, const Options& options, Sink& sink) {
    return get_naming_address(address, context, options, sink, std::chrono::milliseconds(0));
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
    response.head = get_naming_address(address, context, options, collect, context.limits.held_body_time);
    response.body = std::move(collect.bytes);
    return response;
}

}  // namespace vanteo::http
