#include "platform/http.h"

#include "platform/ascii.h"
#include "platform/charset.h"
#include "platform/inflate.h"
#include "platform/proxy.h"

#include <curl/curl.h>

#include <algorithm>
#include <cctype>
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
// own, so no option of one request reaches another. Every request runs on the one thread, so the
// share needs no lock.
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

struct MultiDeleter {
    void operator()(CURLM* multi) const { curl_multi_cleanup(multi); }
};
using Multi = std::unique_ptr<CURLM, MultiDeleter>;

struct ListDeleter {
    void operator()(curl_slist* list) const { curl_slist_free_all(list); }
};
using List = std::unique_ptr<curl_slist, ListDeleter>;

bool is_hex(char c) { return std::isxdigit(static_cast<unsigned char>(c)) != 0; }
char upper_hex(char c) { return c >= 'a' && c <= 'f' ? static_cast<char>(c - 'a' + 'A') : c; }

// The characters that may stand in an address unescaped (RFC 3986's unreserved and reserved).
bool allowed_in_address(unsigned char c) {
    if (std::isalnum(c)) return true;
    static constexpr std::string_view kOthers = "-._~:/?#[]@!$&'()*+,;=";
    return kOthers.find(static_cast<char>(c)) != std::string_view::npos;
}

void append_escape(std::string& out, unsigned char c) {
    static constexpr char kHex[] = "0123456789ABCDEF";
    out += '%';
    out += kHex[c >> 4];
    out += kHex[c & 0x0F];
}

// Held by the transfer while libcurl calls back into it.
struct Transfer {
    Transfer(CURL* h, Sink& s, const Options& o) : handle(h), sink(s), options(o) {}

    CURL* handle;
    Sink& sink;
    const Options& options;
    bool head_given = false;
    bool final_head = false;   // the head of the response that is the answer has arrived whole
    bool discarding = false;   // the body of a redirect, which we follow ourselves
    bool location = false;     // the response now arriving names a Location
    std::string encoding;      // Content-Encoding of the response now arriving
    std::optional<ContentDecoder> decoder;
    std::exception_ptr failure;
    // The caller's next turn, by the clock, across every hop of the request.
    std::chrono::steady_clock::time_point next_turn = std::chrono::steady_clock::now() + turn_interval();

    std::chrono::milliseconds turn_interval() const {
        return options.waiting ? options.waiting_interval : std::chrono::milliseconds(1000);
    }

    // The caller's turn once the clock says it is due: from the transfer's loop while nothing
    // arrives, and between the pieces of a body that arrives faster than libcurl hands back control,
    // which it does only after up to a hundred reads.
    void turn_if_due() {
        if (!options.waiting || std::chrono::steady_clock::now() < next_turn) return;
        options.waiting(progress());
        next_turn = std::chrono::steady_clock::now() + options.waiting_interval;
    }

    // What the caller is told of the transfer now; nothing of a redirect's body.
    Progress progress() const {
        Progress progress;
        if (!final_head) return progress;
        curl_off_t received = 0;
        if (curl_easy_getinfo(handle, CURLINFO_SIZE_DOWNLOAD_T, &received) == CURLE_OK && received > 0)
            progress.received = static_cast<std::uint64_t>(received);
        progress.length = announced_length();
        return progress;
    }

    // The Content-Length of the response now arriving, as sent.
    std::optional<std::uint64_t> announced_length() const {
        curl_off_t length = -1;
        if (curl_easy_getinfo(handle, CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &length) != CURLE_OK || length < 0) return {};
        return static_cast<std::uint64_t>(length);
    }

    long status() const {
        long code = 0;
        curl_easy_getinfo(handle, CURLINFO_RESPONSE_CODE, &code);
        return code;
    }

    // A header of the response now arriving, as libcurl read it (spaces around it dropped); empty when
    // it has none.
    std::string header(const char* name) const {
        curl_header* found = nullptr;
        if (curl_easy_header(handle, name, 0, CURLH_HEADER, -1, &found) != CURLHE_OK || !found) return {};
        return found->value;
    }

    Head current_head() const {
        Head head;
        head.status = status();
        const char* type = nullptr;
        if (curl_easy_getinfo(handle, CURLINFO_CONTENT_TYPE, &type) == CURLE_OK && type) head.content_type = type;
        head.length = announced_length();
        head.content_encoding = header("Content-Encoding");
        head.etag = header("ETag");
        head.last_modified = header("Last-Modified");
        head.content_range = header("Content-Range");
        return head;
    }

    // Once the final response's head has arrived, or at the end of a transfer that had none.
    void give_head() {
        if (head_given) return;
        head_given = true;
        if (options.decompress) decoder.emplace(encoding);
        sink.head(current_head());
    }

    void give_body(std::string_view piece) {
        give_head();
        if (decoder)
            decoder->feed(piece, [this](std::string_view decoded) { sink.body(decoded); });
        else
            sink.body(piece);
    }
};

using ascii::starts_with_nocase;

// Redirects are followed here rather than by libcurl, so that every hop is checked and has the
// proxy that the system chooses for its own address.
bool follows_itself(const Options& options, long status, bool location) {
    if (options.redirects == Redirects::only_301_302_303_307)
        return status == 301 || status == 302 || status == 303 || status == 307;
    return status >= 300 && status <= 399 && status != 304 && location;
}

size_t on_body(char* data, size_t size, size_t count, void* user) {
    auto& transfer = *static_cast<Transfer*>(user);
    const size_t bytes = size * count;
    try {
        if (!transfer.discarding && bytes > 0) transfer.give_body(std::string_view(data, bytes));
        transfer.turn_if_due();
        return bytes;
    } catch (...) {
        transfer.failure = std::current_exception();
        return 0;   // fewer bytes than given: libcurl ends the transfer with a write error
    }
}

// Each option decides what is fetched, how, or for how long, and libcurl leaves one that it refuses
// unset or as it was: a refused address would leave the hop none to fetch, a refused proxy would
// connect directly, a refused limit would keep libcurl's default (no stall limit) or the previous
// hop's. An older or smaller libcurl that does not know a check must not silently drop it either.
void require(CURLcode result, const char* option) {
    if (result != CURLE_OK) throw Error(std::string("libcurl refuses ") + option + ": " + curl_easy_strerror(result));
}

// A redirect's own body is no part of the answer; status is known before the first piece.
size_t on_header(char* data, size_t size, size_t count, void* user) {
    auto& transfer = *static_cast<Transfer*>(user);
    const size_t bytes = size * count;
    // Nothing may leave a callback through libcurl's C frames.
    try {
        std::string_view line(data, bytes);
        if (line == "\r\n" || line == "\n") {
            const long status = transfer.status();
            transfer.discarding = follows_itself(transfer.options, status, transfer.location);
            // An interim answer (100 Continue, 103 Early Hints) is followed by the real one.
            transfer.final_head = !transfer.discarding && status >= 200;
            if (transfer.final_head) transfer.give_head();
        } else if (starts_with_nocase(line, "HTTP/")) {
            transfer.encoding.clear();   // a new response: a redirect's or the final one
            transfer.location = false;
        } else if (starts_with_nocase(line, "Location:")) {
            transfer.location = true;
        } else if (starts_with_nocase(line, "Content-Encoding:")) {
            line.remove_prefix(std::string_view("Content-Encoding:").size());
            transfer.encoding.assign(line.substr(0, line.find_first_of("\r\n")));
        }
        return bytes;
    } catch (...) {
        transfer.failure = std::current_exception();
        return 0;   // fewer bytes than given: libcurl ends the transfer
    }
}

// Sets up what every request of the program shares.
void set_common(CURL* handle, const Options& options, char* error_buffer, curl_slist* headers) {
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
    if (!options.ca_file.empty()) {
        require(curl_easy_setopt(handle, CURLOPT_CAINFO, options.ca_file.c_str()), "CURLOPT_CAINFO");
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
    const Limits& limits = options.limits;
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

void check_strict(std::string_view address) {
    for (const unsigned char c : address)
        if (c <= 0x20 || c >= 0x7F)
            throw Error("address holds a space, a control or a non-ASCII character: " + std::string(address));
}

// The address as this kind of request sends it: as written but checked, or normalised.
std::string as_sent(const std::string& address, const Options& options) {
    if (!options.strict_address) return normalise_address(address);
    check_strict(address);
    return address;
}

}  // namespace

bool is_web_address(std::string_view address) {
    return starts_with_nocase(address, "http://") || starts_with_nocase(address, "https://");
}

std::string encode_query_value(std::string_view text) {
    std::string out;
    out.reserve(text.size() * 3);
    for (const unsigned char c : text) {
        if (std::isalnum(c) || c == '-' || c == '.' || c == '_' || c == '~')
            out += static_cast<char>(c);
        else
            append_escape(out, c);
    }
    return out;
}

std::string normalise_address(std::string_view address) {
    address = address.substr(0, address.find('#'));
    std::string out;
    out.reserve(address.size());
    for (size_t i = 0; i < address.size(); ++i) {
        const auto c = static_cast<unsigned char>(address[i]);
        if (c == '%' && i + 2 < address.size() && is_hex(address[i + 1]) && is_hex(address[i + 2])) {
            out += '%';
            out += upper_hex(address[i + 1]);
            out += upper_hex(address[i + 2]);
            i += 2;
        } else if (allowed_in_address(c)) {
            out += static_cast<char>(c);
        } else {
            append_escape(out, c);
        }
    }
    return out;
}

namespace {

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
CURLcode run(Transfer& transfer) {
    using Clock = std::chrono::steady_clock;
    Multi multi(curl_multi_init());
    if (!multi) throw Error("libcurl could not create a transfer");
    const Attached attached(multi.get(), transfer.handle);

    const auto interval = transfer.turn_interval();
    for (;;) {
        int running = 0;
        if (const CURLMcode performed = curl_multi_perform(multi.get(), &running); performed != CURLM_OK)
            throw Error(std::string("libcurl failed during the transfer: ") + curl_multi_strerror(performed));
        if (!running) break;
        transfer.turn_if_due();
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(transfer.next_turn - Clock::now());
        const int timeout = static_cast<int>(std::clamp<std::chrono::milliseconds::rep>(left.count(), 0, interval.count()));
        if (const CURLMcode polled = curl_multi_poll(multi.get(), nullptr, 0, timeout, nullptr); polled != CURLM_OK)
            throw Error(std::string("libcurl failed waiting for the transfer: ") + curl_multi_strerror(polled));
    }
    int queued = 0;
    while (const CURLMsg* message = curl_multi_info_read(multi.get(), &queued))
        if (message->msg == CURLMSG_DONE && message->easy_handle == transfer.handle) return message->data.result;
    throw Error("libcurl ended the transfer without a result");
}

Head perform(const std::string& address, const Options& options, Sink& sink) {
    global_init();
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
    set_common(easy.get(), options, error_buffer, headers.get());

    Transfer transfer(easy.get(), sink, options);
    require(curl_easy_setopt(easy.get(), CURLOPT_WRITEDATA, &transfer), "CURLOPT_WRITEDATA");
    require(curl_easy_setopt(easy.get(), CURLOPT_HEADERDATA, &transfer), "CURLOPT_HEADERDATA");

    using Clock = std::chrono::steady_clock;
    const auto total_time = options.limits.total_time;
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
        transfer.discarding = false;
        transfer.final_head = false;

        const CURLcode result = run(transfer);
        if (transfer.failure) std::rethrow_exception(transfer.failure);
        // libcurl's clock starts a little after ours and counts whole milliseconds: it may give up a
        // moment before our deadline.
        if (result == CURLE_OPERATION_TIMEDOUT && limited && Clock::now() + std::chrono::milliseconds(5) >= deadline)
            throw late();
        if (result != CURLE_OK)
            throw Error(failure_text(result, error_buffer) + " (" + current + ")", {},
                        failure_of(result, transfer.final_head));

        const long status = transfer.status();
        if (!follows_itself(options, status, transfer.location)) break;
        const char* next = nullptr;
        curl_easy_getinfo(easy.get(), CURLINFO_REDIRECT_URL, &next);
        if (!next) throw Error("redirect " + std::to_string(status) + " without a Location (" + current + ")");
        if (redirects + 1 > options.max_redirects)
            throw Error("more than " + std::to_string(options.max_redirects) + " redirects (" + address + ")");
        current = next;
        if (!is_web_address(current)) throw Error("redirect to an address that is not http or https: " + current);
        current = as_sent(current, options);
    }
    transfer.give_head();
    if (transfer.decoder) transfer.decoder->finish();
    return transfer.current_head();
}

}  // namespace

Head get(const std::string& address, const Options& options, Sink& sink) {
    try {
        return perform(address, options, sink);
    } catch (const Error& e) {
        // Whoever reports it can tell which request failed.
        if (!e.address().empty()) throw;
        throw Error(e.what(), address, e.failure());
    }
}

std::string get_text(const std::string& address, const Options& options) {
    const Response response = get(address, options);
    return charset::to_utf8(response.body, charset::from_content_type(response.head.content_type));
}

Response get(const std::string& address, const Options& options) {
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
    response.head = get(address, options, collect);
    response.body = std::move(collect.bytes);
    return response;
}

}  // namespace vanteo::http
