#include "download/download.h"

#include "platform/ascii.h"
#include "platform/self.h"

#include <algorithm>
#include <charconv>
#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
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

// The file a press writes, from its first byte on: a temporary file, and the pieces gathered up to
// one read's worth before they are written together: over TLS libcurl hands over one record, 16 KiB,
// at a time, and a system call for each costs more than the copy.
class FileBytes {
public:
    explicit FileBytes(std::filesystem::path destination) : destination_(std::move(destination)) {}

    /// An empty file in place of what it held. The old one goes first, so that its space is free for
    /// the new one.
    void start_over() {
        file_.reset();
        pending_.clear();
        written_ = 0;
        file_.emplace(destination_);
        pending_.reserve(kDownloadReadSize);
    }

    void append(std::string_view piece) {
        if (pending_.size() + piece.size() > kDownloadReadSize) flush();
        pending_.append(piece);
    }

    std::uint64_t held() const { return written_ + pending_.size(); }

    void commit() {
        if (!file_) throw std::logic_error("download ended without a head");
        flush();
        file_->commit();
    }

private:
    void flush() {
        if (pending_.empty()) return;
        file_->write(pending_);
        written_ += pending_.size();
        pending_.clear();
    }

    std::filesystem::path destination_;
    std::optional<PartFile> file_;
    std::string pending_;
    std::uint64_t written_ = 0;
};

// What one attempt asked for, and where its answer's bytes go.
struct Attempt {
    std::optional<std::uint64_t> from;   // the rest of the file's version from this byte; else all of it
    bool judged = false;                 // its answer's head has been taken...
    std::uint64_t base = 0;              // ...and the first byte it sends is this byte of the file
};

// One press of a download button, across its attempts: the file, what it holds and of which version.
// It refuses an error answer before its first byte is written, and keeps the body out of sight until
// it is whole.
class Press : public http::Sink {
public:
    explicit Press(std::filesystem::path destination) : file_(std::move(destination)) {}

    /// Begins the next attempt, and returns its request: the rest of the file where it can be spliced,
    /// else all of it.
    http::Options begin_attempt() {
        http::Options request;
        request.headers = {{"User-Agent", std::string(kBrowserIdentification)}};
        request.read_size = kDownloadReadSize;
        attempt_ = {};
        furthest_before_ = furthest_;
        if (version_) {
            attempt_.from = file_.held();
            request.headers.emplace_back("Range", "bytes=" + std::to_string(*attempt_.from) + "-");
            request.headers.emplace_back("If-Range", version_->validator);
        }
        return request;
    }

    void head(const http::Head& head) override {
        if (attempt_.from && head.status == 206) {
            continue_file(head);
        } else if (attempt_.from && head.status == 416) {
            throw NotTheRest("download resumed from byte " + std::to_string(*attempt_.from) +
                             " answered with status 416");
        } else if (attempt_.from && head.status != 200) {
            throw std::runtime_error("download resumed from byte " + std::to_string(*attempt_.from) +
                                     " answered with status " + std::to_string(head.status));
        } else if (!is_success(head.status)) {
            throw std::runtime_error("download answered with status " + std::to_string(head.status));
        } else if (head.status == 206 && !attempt_.from) {
            start_with_piece(head);
        } else {
            start_file(head, head.length);
        }
        attempt_.judged = true;
    }

    void body(std::string_view piece) override {
        file_.append(piece);
        if (file_.held() > furthest_) {
            furthest_ = file_.held();
            last_new_ = std::chrono::steady_clock::now();
        }
    }

    /// How much of the file has arrived, given how far this attempt's answer has come; until its head
    /// has been taken, what was told last.
    const FileProgress& progress_at(const http::ResponseProgress& response) {
        if (attempt_.judged)
            shown_ = {attempt_.base + response.received, version_ ? std::optional(version_->length) : response.length};
        return shown_;
    }
    const FileProgress& progress() const { return shown_; }

    /// The attempt brought bytes of the file's version that it never held before.
    bool attempt_brought_new() const { return furthest_ > furthest_before_; }
    /// How long since the last such byte arrived, or since the press began.
    std::chrono::steady_clock::duration silence() const { return std::chrono::steady_clock::now() - last_new_; }

    /// The file holds the first piece of its version, which the server sent to a request for all of it.
    bool lacks_the_rest() const { return version_ && file_.held() < version_->length; }

    /// The next attempt asks for the whole file, whatever it holds.
    void forget_version() { version_.reset(); }

    void commit() {
        if (version_ && file_.held() != version_->length)
            throw std::runtime_error("download ended at byte " + std::to_string(file_.held()) + " of " +
                                     std::to_string(version_->length));
        file_.commit();
    }

private:
    // A 206 must be the rest of the very bytes the file holds: from where it stops to the same end.
    void continue_file(const http::Head& head) {
        const std::optional<ContentRange> range = parse_content_range(head.content_range);
        if (!range || head.encoded || range->first != *attempt_.from || range->total != version_->length ||
            range->last + 1 != range->total)
            throw NotTheRest("download resumed from byte " + std::to_string(*attempt_.from) + " of " +
                             std::to_string(version_->length) + " answered with another range: \"" +
                             head.content_range + "\"" + (head.encoded ? ", encoded" : ""));
        attempt_.base = file_.held();
    }

    // A 206 to a request that named no range: the whole file when its range covers it, else its first
    // piece, whose rest is asked for next as after a break; never the whole file of a piece.
    void start_with_piece(const http::Head& head) {
        const std::optional<ContentRange> range = parse_content_range(head.content_range);
        const std::string answered = "download answered a request for the whole file with status 206 and \"" +
                                     head.content_range + "\"";
        if (!range || range->first != 0) throw std::runtime_error(answered);
        start_file(head, range->total);
        if (range->last + 1 != range->total && !version_)
            throw std::runtime_error(answered + ", naming no version to ask for the rest by");
    }

    // The body from its first byte, `length` bytes in all: the first answer, one asked for again whole,
    // or a new version.
    void start_file(const http::Head& head, std::optional<std::uint64_t> length) {
        std::optional<Version> version = version_of(head, length);
        if (version && version_ && version->validator != version_->validator) furthest_before_ = furthest_ = 0;
        version_ = std::move(version);
        file_.start_over();
        attempt_.base = 0;
    }

    FileBytes file_;
    std::optional<Version> version_;   // of the file's bytes, when the rest can be asked for
    std::uint64_t furthest_ = 0;       // the most the file has held of its version
    std::uint64_t furthest_before_ = 0;   // ...before this attempt
    std::chrono::steady_clock::time_point last_new_ = std::chrono::steady_clock::now();
    Attempt attempt_;
    FileProgress shown_;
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
        return std::clamp(left, std::chrono::seconds(1), limit);
    }

private:
    std::chrono::milliseconds first_pause_;
    std::chrono::milliseconds most_silence_;
    int requests_ = 0;
    int attempts_ = 0;
    int fruitless_ = 0;
};

// Waits in turns, by the turns' clock, so that the window stays alive and a close ends the wait at once.
void pause(std::chrono::milliseconds length, const http::Turns& turns, const std::function<void()>& tell) {
    if (!turns.take) {
        std::this_thread::sleep_for(length);
        return;
    }
    http::Clock& clock = *turns.clock;
    const auto end = clock.now() + length;
    for (auto now = clock.now(); now < end; now = clock.now()) {
        const auto left = std::chrono::ceil<std::chrono::milliseconds>(end - now);
        std::this_thread::sleep_for(clock.wait(std::min(left, turns.interval)));
        tell();
        turns.take();
    }
}

}  // namespace

void download_into(const std::filesystem::path& folder, const std::string& link, const std::string& file_name,
                   const http::Context& context, const DownloadOptions& options) {
    // The name is UTF-8 whatever the platform's narrow encoding is.
    Press press(folder / std::filesystem::u8path(file_name));
    const auto tell = [&] {
        if (options.progress) options.progress(press.progress());
    };
    Tries tries(options);
    bool asked_whole_again = false;
    for (;;) {
        http::Options request = press.begin_attempt();
        if (options.progress)
            request.progress = [&](const http::ResponseProgress& response) { options.progress(press.progress_at(response)); };
        http::Context attempt = context;
        attempt.limits.stall_time = tries.stall_limit(context.limits.stall_time, press.silence());
        tries.begin();
        try {
            http::get(link, attempt, request, press);
            // A server that sent the first piece for the whole file is asked for the rest, as after a break.
            if (!press.lacks_the_rest()) break;
        } catch (const NotTheRest& e) {
            // A server that cannot send the rest may still send the whole, once a press.
            if (asked_whole_again) throw std::runtime_error(e.what());
            asked_whole_again = true;
            press.forget_version();
            tries.count(http::Error(e.what(), link), press.attempt_brought_new(), press.silence());
        } catch (const http::Error& e) {
            // Anything else would fail the same way again.
            if (!tries.asks_again_after(e)) throw;
            tries.count(e, press.attempt_brought_new(), press.silence());
            pause(tries.pause(), context.turns, tell);
        }
    }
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

void PartFile::write(std::string_view bytes) {
    if (file_.file == platform::kNoFile) throw std::logic_error("write to a closed part file");
    platform::write_all(file_.file, bytes, temporary_);
}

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
