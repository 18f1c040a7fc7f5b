#include "download/download.h"

#include "platform/ascii.h"
#include "platform/self.h"

#include <algorithm>
#include <charconv>
#include <chrono>
#include <cstdint>
#include <functional>
#include <limits>
#include <list>
#include <memory>
#include <optional>
#include <vector>
#include <stdexcept>
#include <string>
#include <system_error>
#include <thread>
#include <utility>

namespace vanteo {
namespace {

constexpr int kMostAttempts = 20;
constexpr int kMostFruitlessAttempts = 5;   // in a row, that bring no new byte

bool is_success(long status) { return status >= 200 && status <= 299; }

// Which version of the body the file's bytes are, so that the rest of it can be asked for and
// checked: only a body sent as it is stored (the decoder cannot start in the middle of a compressed
// stream), of an announced length, under a validator that tells this version from any other.
struct Version {
    std::string validator;   // for If-Range: the strong ETag, else Last-Modified
    std::uint64_t length = 0;
};

// Of a body of `length` bytes under `head`.
std::optional<Version> version_of(const http::Head& head, std::optional<std::uint64_t> length) {
    if (!length || head.encoded) return std::nullopt;
    // A weak ETag (W/"...") names a version that may differ byte for byte.
    std::string validator = head.etag.rfind('"', 0) == 0 ? head.etag : head.last_modified;
    if (validator.empty()) return std::nullopt;
    return Version{std::move(validator), *length};
}

// "bytes FIRST-LAST/TOTAL".
struct ContentRange {
    std::uint64_t first = 0, last = 0, total = 0;
};

std::optional<ContentRange> parse_content_range(std::string_view text) {
    constexpr std::string_view kUnit = "bytes ";
    if (!ascii::starts_with_nocase(text, kUnit)) return std::nullopt;
    text.remove_prefix(kUnit.size());
    ContentRange range;
    const char* at = text.data();
    const char* const end = text.data() + text.size();
    for (auto [value, separator] : {std::pair{&range.first, '-'}, {&range.last, '/'}, {&range.total, '\0'}}) {
        const auto [next, error] = std::from_chars(at, end, *value);
        if (error != std::errc() || (separator ? next == end || *next != separator : next != end)) return std::nullopt;
        at = separator ? next + 1 : next;
    }
    if (range.first > range.last || range.last >= range.total) return std::nullopt;
    return range;
}

// An answer to a request for the rest of the file that is not the rest: the server may still send the
// whole file when asked for it.
class NotTheRest : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// Ends a request whose part of the file is whole, though its answer goes on.
struct Enough {};

// An answer that gives a part of the file back, where other connections go on: the press goes on with
// one connection fewer.
struct Refused : std::runtime_error {
    Refused(const std::string& why, bool ignored) : std::runtime_error(why), ranges_ignored(ignored) {}
    bool ranges_ignored;   // the server sends the whole file, whatever part is asked for
};

// The bounds on a press's attempts and on its silence, and the pause before the next attempt.
class Tries {
public:
    explicit Tries(const DownloadOptions& options)
        : first_pause_(options.first_pause), most_silence_(options.most_silence) {}

    /// A request of the press begins.
    void begin() { ++requests_; }

    /// The first request only asks again after a body that broke off; a later one also after a
    /// connection that failed, as one does on a line that has just dropped.
    bool asks_again_after(const http::Error& failure) const {
        return failure.failure() == http::Failure::broken_off ||
               (requests_ > 1 && failure.failure() == http::Failure::connection);
    }

    /// Counts an attempt that failed, in the words of `failure`, which brought new bytes or not, the
    /// press having had no new byte for `silence`; throws an http::Error that says so once a bound
    /// is reached.
    void count(const http::Error& failure, bool brought_new, std::chrono::steady_clock::duration silence) {
        ++attempts_;
        fruitless_ = brought_new ? 0 : fruitless_ + 1;
        std::string bound;
        if (silence >= most_silence_)
            bound = "; no new byte for " + std::to_string(most_silence_.count()) + " ms or more";
        if (!bound.empty() || attempts_ == kMostAttempts || fruitless_ == kMostFruitlessAttempts)
            throw http::Error(std::string(failure.what()) + bound + "; gave up after " + std::to_string(attempts_) +
                                  (attempts_ == 1 ? " attempt" : " attempts"),
                              failure.address(), failure.failure());
    }

    /// At once after an attempt that brought something, longer after each one in a row that did not.
    std::chrono::milliseconds pause() const {
        return fruitless_ ? first_pause_ * (1 << (fruitless_ - 1)) : std::chrono::milliseconds(0);
    }

    /// The stall limit of the next attempt: no longer than the silence the press has left, so that a
    /// peer that falls silent ends the press by its bound, a second at least (libcurl's unit).
    std::chrono::seconds stall_limit(std::chrono::seconds limit, std::chrono::steady_clock::duration silence) const {
        const auto left = std::chrono::ceil<std::chrono::seconds>(most_silence_ - silence);
        return std::clamp(left, std::min(std::chrono::seconds(1), limit), limit);
    }

private:
    std::chrono::milliseconds first_pause_;
    std::chrono::milliseconds most_silence_;
    int requests_ = 0;
    int attempts_ = 0;
    int fruitless_ = 0;
};

constexpr int kMostConnections = 4;   // to the one host, as download managers take at most
constexpr std::uint64_t kLeastSplitFile = std::uint64_t{4} << 20;
constexpr std::uint64_t kLeastPart = std::uint64_t{1} << 20;
// The reads and the buffer of each further connection: they serve only where one connection is slow.
constexpr std::size_t kFurtherReadSize = 256 * 1024;
// How long a rate is measured over before it decides. A server that slows each connection may send a
// second's worth at once and then nothing for a second (nginx's limit_rate does, with sendfile): the
// first connection's rate is then too high, which makes further ones harder to keep, not easier.
constexpr std::chrono::milliseconds kRateWindow{500};

// A stretch of the file that one request at a time fills: from `start`, held up to `next`, up to `end`.
struct Part {
    std::uint64_t start = 0, next = 0, end = 0;
    struct Fetch* fetch = nullptr;   // the request that fills it
    std::uint64_t left() const { return end - next; }
    bool whole() const { return next == end; }
};

// A request in flight, and where its answer's bytes go.
struct Fetch : http::Sink {
    explicit Fetch(class Press& p) : press(p) {}
    void head(const http::Head& head) override;
    void body(std::string_view piece) override;

    Press& press;
    int id = 0;                              // in the press's transfers
    std::optional<std::uint64_t> from;       // the version's bytes from here; nothing: the whole file
    std::uint64_t to = 0;                    // ...up to here, not included
    bool splits = false;                     // asked for the upper end of a part that another fills
    bool trial = false;                      // one of the further connections tried together
    Part* part = nullptr;                    // the part it fills
    bool judged = false;                     // its answer's head has been taken
    bool stopped = false;                    // the press has no more use for it
    std::uint64_t skip = 0;                  // bytes of its answer that the file holds already
    bool brought = false;                    // bytes the file did not hold before
    std::size_t buffer_size = kDownloadReadSize;
    std::string pending;                     // gathered up to buffer_size, to be written at pending_at
    std::uint64_t pending_at = 0;
    http::ResponseProgress response;         // how far its answer had come at the last turn
};

// One press of a download button: the temporary file, the parts of one version that it holds, and
// the requests that fill them, one connection first and more while they raise the rate. It refuses
// an error answer before its first byte is written, keeps the body out of sight until it is whole,
// and never joins two versions.
class Press {
public:
    Press(std::filesystem::path destination, const std::string& link, const http::Context& context,
          const DownloadOptions& options)
        : destination_(std::move(destination)), link_(link), context_(context), options_(options), tries_(options) {}

    void run() {
        http::Transfers transfers(context_);
        transfers_ = &transfers;
        start_whole();
        const std::function<void()> round = [this] { plan(); };
        const std::function<void()> before_turn = [this] { tell(); };
        for (;;) {
            transfers.run(round, before_turn);
            if (complete()) break;
            // Nothing runs: the next attempt waits for its pause.
            if (retries_.empty()) throw std::logic_error("download stopped before its file was whole");
            const auto due = *std::min_element(retries_.begin(), retries_.end());
            pause(std::chrono::ceil<std::chrono::milliseconds>(std::max(due - Steady::now(), Steady::duration::zero())));
            plan();
        }
        transfers_ = nullptr;
    }

    void commit() {
        if (!complete()) throw std::logic_error("download ended before its file was whole");
        file_->commit();
    }

    void judge(Fetch& fetch, const http::Head& head);
    void take(Fetch& fetch, std::string_view piece);

private:
    using Steady = std::chrono::steady_clock;
    static constexpr std::uint64_t kUnknown = std::numeric_limits<std::uint64_t>::max();

    // How growing the connections stands: one measured, further ones tried, with them measured.
    enum class Growth { none, measuring_one, trying, measuring_trial };

    bool complete() const {
        return file_ && !parts_.empty() && std::all_of(parts_.begin(), parts_.end(), [](const Part& p) { return p.whole(); });
    }

    // No other request runs nor waits to: a server's odd answer is then the press's, not one of its
    // further connections'.
    bool alone(const Fetch& fetch) const {
        return retries_.empty() &&
               std::all_of(fetches_.begin(), fetches_.end(), [&](const auto& f) { return f.get() == &fetch; });
    }

    int connections() const { return static_cast<int>(fetches_.size() + retries_.size()); }

    void start_whole() { start(std::optional<std::uint64_t>(), 0, nullptr, false); }

    // A request for the version's bytes [from, to): the rest of `part`, or the upper end of a part that
    // another request fills when `splits`; for the whole file without `from`.
    void start(std::optional<std::uint64_t> from, std::uint64_t to, Part* part, bool splits) {
        auto fetch = std::make_unique<Fetch>(*this);
        Fetch* const raw = fetch.get();
        http::Options request;
        request.headers = {{"User-Agent", std::string(kBrowserIdentification)}};
        // The one connection reads as it always has; further ones serve only where one is slow.
        fetch->buffer_size = fetches_.empty() && parts_.size() <= 1 ? kDownloadReadSize : kFurtherReadSize;
        request.read_size = fetch->buffer_size;
        if (from) {
            fetch->from = from;
            fetch->to = to;
            fetch->splits = splits;
            fetch->part = part;
            if (part) part->fetch = raw;
            // The rest of the file as the resume has always asked it, a part with its end.
            const std::string last = to == version_->length ? "" : std::to_string(to - 1);
            request.headers.emplace_back("Range", "bytes=" + std::to_string(*from) + "-" + last);
            request.headers.emplace_back("If-Range", version_->validator);
        }
        // Once the file is in parts, each connection is the press's own: none is of use afterwards. The
        // parts are asked where the first answer came from; the one connection follows the redirects again.
        request.own_connection = parts_.size() > 1 || splits;
        const std::string& address = request.own_connection && !range_address_.empty() ? range_address_ : link_;
        request.stall_time = tries_.stall_limit(context_.limits.stall_time, silence());
        request.progress = [raw](const http::ResponseProgress& progress) { raw->response = progress; };
        tries_.begin();
        fetches_.push_back(std::move(fetch));
        raw->id = transfers_->start(address, request, *raw, [this, raw](const http::Head&, std::exception_ptr failure) {
            ended(*raw, failure);
        });
    }

    // The largest stretch of a part that a request fills and no split has been asked for yet.
    std::optional<std::pair<std::uint64_t, std::uint64_t>> largest_free_stretch() const {
        std::optional<std::pair<std::uint64_t, std::uint64_t>> largest;
        for (const Part& part : parts_) {
            if (!part.fetch || part.whole()) continue;
            std::uint64_t end = part.end;
            for (const auto& f : fetches_)
                if (f->splits && !f->judged && *f->from > part.next && *f->from < end) end = *f->from;
            if (!largest || end - part.next > largest->second - largest->first) largest.emplace(part.next, end);
        }
        return largest;
    }

    // Asks for the upper ends of the largest free stretch, cut into `count` + 1 pieces, no piece smaller
    // than the least part; returns how many were asked for.
    int split(int count, bool trial = false) {
        const auto stretch = largest_free_stretch();
        if (!splittable_ || !stretch) return 0;
        const std::uint64_t length = stretch->second - stretch->first;
        count = static_cast<int>(std::min<std::uint64_t>(static_cast<std::uint64_t>(count), length / kLeastPart - 1));
        if (length < 2 * kLeastPart || count <= 0) return 0;
        const std::uint64_t piece = length / static_cast<std::uint64_t>(count + 1);
        for (int i = 1; i <= count; ++i) {
            const std::uint64_t from = stretch->first + piece * static_cast<std::uint64_t>(i);
            start(from, i == count ? stretch->second : from + piece, nullptr, true);
            fetches_.back()->trial = trial;
        }
        return count;
    }

    // A connection free for more: the first part that nobody fills, else the upper half of the largest
    // stretch still to come; else it closes.
    void assign() {
        // Without a version to ask the rest of, all of it again.
        if (ask_whole_ || !version_) {
            ask_whole_ = false;
            version_.reset();
            start_whole();
            return;
        }
        for (Part& part : parts_)
            if (!part.fetch && !part.whole()) {
                start(part.next, part.end, &part, false);
                return;
            }
        split(1);
    }

    // After each round of the transfers: the attempts whose pause is over, and more connections while
    // they raise the rate.
    void plan() {
        stopped_.clear();   // their transfers have gone
        // A request whose part another one's split has made whole waits for no byte of its answer.
        for (std::size_t i = 0; i < fetches_.size();) {
            Fetch& fetch = *fetches_[i];
            if (!fetch.judged || !fetch.part || !fetch.part->whole() || can_go_on(fetch)) {
                ++i;
                continue;
            }
            stop(fetches_.begin() + static_cast<std::ptrdiff_t>(i));
            if (!complete()) assign();
        }
        const auto now = Steady::now();
        for (std::size_t i = 0; i < retries_.size();) {
            if (retries_[i] <= now) {
                retries_.erase(retries_.begin() + static_cast<std::ptrdiff_t>(i));
                assign();
            } else {
                transfers_->wake_within(std::chrono::ceil<std::chrono::milliseconds>(retries_[i] - now));
                ++i;
            }
        }
        if ((growth_ != Growth::measuring_one && growth_ != Growth::measuring_trial) || !window_) return;
        const auto due = (growth_ == Growth::measuring_trial ? answered_ : window_->first) + kRateWindow;
        if (now < due) {
            transfers_->wake_within(std::chrono::ceil<std::chrono::milliseconds>(due - now));
            return;
        }
        const double rate =
            static_cast<double>(held_ - window_->second) / std::chrono::duration<double>(now - window_->first).count();
        window_.reset();
        if (growth_ == Growth::measuring_one) {
            // More connections are worth their set-up only for a download that has a while to go. They
            // are tried together, and measured from when they are asked: what they take to answer
            // counts against them, and what a server sends at once on a new connection counts for
            // them as it did for the first.
            const double left = static_cast<double>(version_->length - held_);
            growth_ = Growth::none;
            if (rate <= 0 || left / rate < std::chrono::duration<double>(options_.worth_splitting).count()) return;
            before_ = {rate, connections()};
            trials_ = split(allowed_ - connections(), true);
            if (trials_ > 0) {
                growth_ = Growth::trying;
                window_.emplace(now, held_);
            }
            return;
        }
        // The connections tried raised the rate by a quarter at least, half a second after the last
        // answered: the line had room for them. Otherwise the press goes on with as many as before, the
        // last ones tried going first: one tried stays in the place of one whose part it made whole.
        growth_ = Growth::none;
        const int added = connections() - before_.second;
        if (added > 0 && rate - before_.first < before_.first / 4) {
            for (auto it = fetches_.end(); it != fetches_.begin() && connections() > before_.second;) {
                --it;
                if ((*it)->trial) it = stop(it);
            }
            allowed_ = std::max(1, connections());
        }
        for (const auto& fetch : fetches_) fetch->trial = false;
    }

    void pause(std::chrono::milliseconds length) {
        const http::Turns& turns = context_.turns;
        if (!turns.take) {
            std::this_thread::sleep_for(length);
            return;
        }
        // In turns, by the turns' clock, so that the window stays alive and a close ends the wait at once.
        http::Clock& clock = *turns.clock;
        const auto end = clock.now() + length;
        for (auto now = clock.now(); now < end; now = clock.now()) {
            const auto left = std::chrono::ceil<std::chrono::milliseconds>(end - now);
            std::this_thread::sleep_for(clock.wait(std::min(left, turns.interval)));
            tell();
            turns.take();
        }
    }

    // How much of the file has arrived, as sent: of a version, what its parts hold; otherwise how far
    // the one answer has come. Until that is known, what was told last.
    void tell() {
        if (version_)
            shown_ = {held_, version_->length};
        else if (!fetches_.empty() && fetches_.front()->judged)
            shown_ = {fetches_.front()->response.received, fetches_.front()->response.length};
        if (options_.progress) options_.progress(shown_);
    }

    std::chrono::steady_clock::duration silence() const { return Steady::now() - last_new_; }

    void flush(Fetch& fetch) {
        if (fetch.pending.empty()) return;
        file_->write_at(fetch.pending_at, fetch.pending);
        fetch.pending.clear();
    }

    // Ends a request, what it gathered written: its part holds those bytes already. Its sink lives
    // until its transfer has gone.
    std::vector<std::unique_ptr<Fetch>>::iterator stop(std::vector<std::unique_ptr<Fetch>>::iterator it) {
        Fetch& fetch = **it;
        flush(fetch);
        fetch.stopped = true;
        if (fetch.part && fetch.part->fetch == &fetch) fetch.part->fetch = nullptr;
        fetch.part = nullptr;
        transfers_->stop(fetch.id);
        stopped_.push_back(std::move(*it));
        return fetches_.erase(it);
    }

    // Ends every request but `keep`.
    void stop_others(const Fetch& keep) {
        for (auto it = fetches_.begin(); it != fetches_.end();) it = it->get() == &keep ? std::next(it) : stop(it);
        retries_.clear();
    }

    // The part after `part` in the file, or the end.
    std::list<Part>::const_iterator after(const Part& part) const {
        return std::next(std::find_if(parts_.begin(), parts_.end(), [&](const Part& p) { return &p == &part; }));
    }

    // A request whose part is whole may go on into the next part, should nobody fill it, nor any of it
    // be held, and its answer run that far.
    bool can_go_on(const Fetch& fetch) const {
        const auto after = this->after(*fetch.part);
        return after != parts_.end() && !after->fetch && after->next == fetch.part->end &&
               (!fetch.from || after->end <= fetch.to);
    }

    // The body from its first byte, `length` bytes in all, as `fetch` brings it: the first answer, one
    // asked for again whole, or a new version.
    void start_file(Fetch& fetch, const http::Head& head, std::optional<std::uint64_t> length) {
        std::optional<Version> version = version_of(head, length);
        if (version && version_ && version->validator != version_->validator) furthest_ = 0;
        version_ = std::move(version);
        stop_others(fetch);
        // The old file goes first, so that its space is free for the new one.
        file_.reset();
        file_.emplace(destination_);
        parts_.assign(1, Part{0, 0, version_ ? version_->length : kUnknown, &fetch});
        held_ = 0;
        fetch.part = &parts_.front();
        fetch.from.reset();
        fetch.splits = false;
        fetch.skip = 0;
        fetch.pending.clear();
        fetch.pending.reserve(fetch.buffer_size);
        // Further connections for a file worth them, of one version, whose server sends parts of it.
        splittable_ = version_ && head.ranges && head.status == 200 && version_->length >= kLeastSplitFile &&
                      file_->allow_gaps();
        growth_ = splittable_ ? Growth::measuring_one : Growth::none;
        window_.reset();
        allowed_ = kMostConnections;
        ask_whole_ = false;
        range_address_ = transfers_->last_address(fetch.id);
    }

    // A 206 to a request that named no range: the whole file when its range covers it, else its first
    // piece, whose rest is asked for next as after a break; never the whole file of a piece.
    void start_with_piece(Fetch& fetch, const http::Head& head) {
        const std::optional<ContentRange> range = parse_content_range(head.content_range);
        const std::string answered = "download answered a request for the whole file with status 206 and \"" +
                                     head.content_range + "\"";
        if (!range || range->first != 0) throw std::runtime_error(answered);
        start_file(fetch, head, range->total);
        if (range->last + 1 != range->total && !version_)
            throw std::runtime_error(answered + ", naming no version to ask for the rest by");
    }

    // A 206 for a part: exactly the bytes asked, of the same version, else given back.
    void continue_file(Fetch& fetch, const http::Head& head) {
        const std::optional<ContentRange> range = parse_content_range(head.content_range);
        if (!range || head.encoded || range->first != *fetch.from || range->total != version_->length ||
            range->last + 1 != fetch.to) {
            const std::string why = "download resumed from byte " + std::to_string(*fetch.from) + " of " +
                                    std::to_string(version_->length) + " answered with another range: \"" +
                                    head.content_range + "\"" + (head.encoded ? ", encoded" : "");
            if (alone(fetch)) throw NotTheRest(why);
            throw Refused(why, false);
        }
        if (fetch.splits) take_upper_end(fetch);
    }

    // The part that holds the split's first byte ends there, and the new request fills the rest of it:
    // from where that part stops, should it have come that far while nobody filled it. A split answered
    // after the part's own request passed its first byte is late: that request, ahead of it on a
    // connection as fast, brings each byte sooner, and is not stopped for it.
    void take_upper_end(Fetch& fetch) {
        const std::uint64_t at = *fetch.from;
        const auto owner = std::find_if(parts_.begin(), parts_.end(), [&](const Part& p) { return p.start <= at && at < p.end; });
        if (owner == parts_.end() || owner->whole() || (owner->fetch && owner->next > at)) throw Enough{};
        const std::uint64_t first = std::max(at, owner->next);
        fetch.skip = first - at;
        fetch.part = &*parts_.insert(std::next(owner), Part{first, first, owner->end, &fetch});
        owner->end = first;
        fetch.to = std::min(fetch.to, fetch.part->end);
        if (fetch.trial) tried_one();
    }

    // A connection tried has answered, or gone without.
    void tried_one() {
        if (--trials_ > 0 || growth_ != Growth::trying) return;
        growth_ = connections() > before_.second ? Growth::measuring_trial : Growth::none;
        answered_ = Steady::now();
    }

    // The press goes on with one connection fewer, and asks for no more.
    void refused(const Refused& refusal) {
        allowed_ = std::max(1, allowed_ - 1);
        growth_ = Growth::none;
        if (refusal.ranges_ignored) splittable_ = false;
    }

    void ended(Fetch& fetch, std::exception_ptr failure);

    std::filesystem::path destination_;
    std::string link_;
    std::string range_address_;   // where the first answer came from
    const http::Context& context_;
    const DownloadOptions& options_;
    Tries tries_;
    http::Transfers* transfers_ = nullptr;
    std::optional<PartFile> file_;
    std::optional<Version> version_;   // of the file's bytes, when the rest can be asked for
    std::list<Part> parts_;
    std::uint64_t held_ = 0;           // what the parts hold
    std::uint64_t furthest_ = 0;       // the most the file has held of its version
    Steady::time_point last_new_ = Steady::now();
    std::vector<std::unique_ptr<Fetch>> fetches_;
    std::vector<std::unique_ptr<Fetch>> stopped_;
    std::vector<Steady::time_point> retries_;   // connections that ask again once their pause is over
    bool ask_whole_ = false;                    // a server that sent no rest is asked for all of it, once
    bool asked_whole_again_ = false;
    bool splittable_ = false;
    Growth growth_ = Growth::none;
    int allowed_ = kMostConnections;
    std::optional<std::pair<Steady::time_point, std::uint64_t>> window_;   // since when, and what was held then
    std::pair<double, int> before_{};   // the rate before further connections were tried, and of how many
    int trials_ = 0;                    // connections tried that have not answered yet
    Steady::time_point answered_;       // when the last of them answered
    FileProgress shown_;
};

void Fetch::head(const http::Head& head) {
    if (stopped) throw Enough{};
    press.judge(*this, head);
}

void Fetch::body(std::string_view piece) {
    if (stopped) throw Enough{};
    press.take(*this, piece);
}

void Press::judge(Fetch& fetch, const http::Head& head) {
    if (!fetch.from) {
        if (!is_success(head.status))
            throw std::runtime_error("download answered with status " + std::to_string(head.status));
        if (head.status == 206)
            start_with_piece(fetch, head);
        else
            start_file(fetch, head, head.length);
    } else if (head.status == 206) {
        continue_file(fetch, head);
    } else {
        const std::string why = "download resumed from byte " + std::to_string(*fetch.from) + " answered with status " +
                                std::to_string(head.status);
        const std::optional<Version> version = version_of(head, head.length);
        const bool same = head.status == 200 && version && version->validator == version_->validator;
        if (head.status == 200 && (!same || alone(fetch))) {
            // A new version, or the one connection's own answer: the file starts over with it.
            start_file(fetch, head, head.length);
        } else if (!alone(fetch)) {
            throw Refused(why, same);
        } else if (head.status == 416) {
            throw NotTheRest(why);
        } else {
            throw std::runtime_error(why);
        }
    }
    fetch.judged = true;
}

void Press::take(Fetch& fetch, std::string_view piece) {
    const std::size_t over = static_cast<std::size_t>(std::min<std::uint64_t>(fetch.skip, piece.size()));
    piece.remove_prefix(over);
    fetch.skip -= over;
    while (!piece.empty()) {
        Part& part = *fetch.part;
        if (part.whole()) {
            // The part is whole and the answer goes on: into the next part, where it can, else that is
            // enough of it.
            if (!can_go_on(fetch)) {
                flush(fetch);
                throw Enough{};
            }
            const auto next = after(part);
            part.end = next->end;
            parts_.erase(next);
            continue;
        }
        const std::size_t n = static_cast<std::size_t>(std::min<std::uint64_t>(piece.size(), part.left()));
        if (!fetch.pending.empty() &&
            (fetch.pending.size() + n > fetch.buffer_size || fetch.pending_at + fetch.pending.size() != part.next))
            flush(fetch);
        if (fetch.pending.empty()) fetch.pending_at = part.next;
        fetch.pending.append(piece.data(), n);
        part.next += n;
        held_ += n;
        piece.remove_prefix(n);
        if (held_ > furthest_) {
            fetch.brought = true;
            furthest_ = held_;
            last_new_ = Steady::now();
        }
        if (growth_ == Growth::measuring_one && !window_)
            window_.emplace(Steady::now(), held_);
    }
}

void Press::ended(Fetch& fetch, std::exception_ptr failure) {
    const auto found = std::find_if(fetches_.begin(), fetches_.end(), [&](const auto& f) { return f.get() == &fetch; });
    if (found == fetches_.end()) return;
    // Kept until its end has been dealt with.
    const std::unique_ptr<Fetch> kept = std::move(*found);
    fetches_.erase(found);
    if (fetch.trial && !fetch.judged) tried_one();
    if (fetch.judged && fetch.part) flush(fetch);
    if (fetch.part && fetch.part->fetch == &fetch) fetch.part->fetch = nullptr;
    if (!failure) {
        // An answer of unknown length is whole where it ends.
        if (fetch.part && fetch.part->end == kUnknown) fetch.part->end = fetch.part->next;
        if (!complete()) assign();
        return;
    }
    try {
        std::rethrow_exception(failure);
    } catch (const Enough&) {
        assign();
    } catch (const Refused& refusal) {
        refused(refusal);
    } catch (const NotTheRest& e) {
        // A server that cannot send the rest may still send the whole, once a press.
        if (asked_whole_again_) throw std::runtime_error(e.what());
        asked_whole_again_ = true;
        tries_.count(http::Error(e.what(), link_), fetch.brought, silence());
        ask_whole_ = true;
        assign();
    } catch (const http::Error& e) {
        const bool others = connections() > 0;
        if (!tries_.asks_again_after(e) || (others && !fetch.judged)) {
            // A further connection that could not be had, or whose answer could not be read, gives its
            // part back.
            if (!others) throw;
            refused(Refused(e.what(), false));
            return;
        }
        tries_.count(e, fetch.brought, silence());
        retries_.push_back(Steady::now() + tries_.pause());
        transfers_->wake_within(tries_.pause());
    }
}

}  // namespace

void download_into(const std::filesystem::path& folder, const std::string& link, const std::string& file_name,
                   const http::Context& context, const DownloadOptions& options) {
    // The name is UTF-8 whatever the platform's narrow encoding is.
    Press press(folder / std::filesystem::u8path(file_name), link, context, options);
    press.run();
    press.commit();
}

void download_file(const std::string& link, const std::string& file_name, const http::Context& context,
                   const DownloadOptions& options) {
    download_into(platform::program_folder(), link, file_name, context, options);
}

namespace {

// Short, so that a destination name at the length limit still leaves room for it, and hidden where
// a leading dot hides.
std::filesystem::path temporary_name() { return ".vanteo-" + platform::random_letters(6) + ".part"; }

constexpr int kNameAttempts = 100;

}  // namespace

PartFile::PartFile(std::filesystem::path destination) : destination_(std::move(destination)) {
    const std::filesystem::path folder = destination_.has_parent_path() ? destination_.parent_path() : ".";
    for (int attempt = 0; attempt < kNameAttempts; ++attempt) {
        std::filesystem::path candidate = folder / temporary_name();
        if (const auto file = platform::create_temporary(candidate)) {
            file_ = *file;
            temporary_ = std::move(candidate);
            named_ = !file_.vanishes;
            return;
        }
    }
    throw std::system_error(std::make_error_code(std::errc::file_exists), "no free temporary name in " + folder.u8string());
}

PartFile::~PartFile() { discard(); }

PartFile::PartFile(PartFile&& other) noexcept
    : destination_(std::move(other.destination_)),
      temporary_(std::move(other.temporary_)),
      file_(std::exchange(other.file_, {})),
      named_(std::exchange(other.named_, false)) {}

PartFile& PartFile::operator=(PartFile&& other) noexcept {
    if (this != &other) {
        discard();
        destination_ = std::move(other.destination_);
        temporary_ = std::move(other.temporary_);
        file_ = std::exchange(other.file_, {});
        named_ = std::exchange(other.named_, false);
    }
    return *this;
}

void PartFile::write_at(std::uint64_t offset, std::string_view bytes) {
    if (file_.file == platform::kNoFile) throw std::logic_error("write to a closed part file");
    platform::write_at(file_.file, offset, bytes, temporary_);
}

bool PartFile::allow_gaps() noexcept { return file_.file != platform::kNoFile && platform::allow_gaps(file_.file); }

void PartFile::commit() {
    if (file_.file == platform::kNoFile) throw std::logic_error("commit of a closed part file");
    // Renamed before its blocks reach the disk, a crash could leave an empty file where an older one was.
    // Without an older file a crash can lose only this download, and the flush would take about as long
    // as the transfer itself, so it is paid only when there is something to lose.
    if (platform::exists(destination_)) platform::flush(file_.file, temporary_);
    for (int attempt = 1;; ++attempt) {
        try {
            platform::keep(file_, temporary_);
            break;
        } catch (const std::system_error& e) {
            // An unnamed file's name was not held for it; another file may have taken it meanwhile.
            if (e.code() != std::errc::file_exists || attempt == kNameAttempts) throw;
            temporary_ = temporary_.parent_path() / temporary_name();
        }
    }
    named_ = true;
    platform::close(std::exchange(file_, {}).file, temporary_);
    platform::replace(temporary_, destination_);
    named_ = false;
}

void PartFile::discard() noexcept {
    if (file_.file != platform::kNoFile) platform::close_quietly(std::exchange(file_, {}).file);
    if (named_) platform::remove_quietly(temporary_);
    named_ = false;
}

}  // namespace vanteo
