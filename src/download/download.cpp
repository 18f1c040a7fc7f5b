#include "download/download.h"

#include "platform/ascii.h"
#include "platform/self.h"

#include <algorithm>
#include <charconv>
#include <chrono>
#include <cstdint>
#include <optional>
#include <stdexcept>
#include <string>
#include <system_error>
#include <thread>
#include <utility>

namespace vanteo {
namespace {

using Clock = std::chrono::steady_clock;

constexpr int kMostAttempts = 20;
constexpr int kMostFruitlessAttempts = 5;   // in a row, that bring no new byte

bool is_success(long status) { return status >= 200 && status <= 299; }

bool is_encoded(const http::Head& head) {
    return !head.content_encoding.empty() && !ascii::equal_nocase(head.content_encoding, "identity");
}

// Which version of the body the file's bytes are, so that the rest of it can be asked for and
// checked: only a body sent as it is stored (the decoder cannot start in the middle of a compressed
// stream), of an announced length, under a validator that tells this version from any other.
struct Version {
    std::string validator;   // for If-Range: the strong ETag, else Last-Modified
    std::uint64_t length = 0;
};

std::optional<Version> version_of(const http::Head& head) {
    if (head.status != 200 || !head.length || is_encoded(head)) return std::nullopt;
    // A weak ETag (W/"...") names a version that may differ byte for byte.
    std::string validator = head.etag.rfind('"', 0) == 0 ? head.etag : head.last_modified;
    if (validator.empty()) return std::nullopt;
    return Version{std::move(validator), *head.length};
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

// One press of a download button, across its attempts: the temporary file, what it holds, and of which
// version. It refuses an error answer before its first byte is written, and keeps the body out of
// sight until it is whole.
class Press : public http::Sink {
public:
    Press(std::filesystem::path destination, const DownloadOptions& options)
        : destination_(std::move(destination)), options_(options) {}

    // The next attempt's request: the rest of the file where it can be spliced, else all of it.
    http::Options request() {
        http::Options transfer;
        transfer.headers = {{"User-Agent", std::string(kBrowserIdentification)}};
        transfer.ca_file = options_.ca_file;
        transfer.read_size = kDownloadReadSize;
        transfer.limits = options_.limits;
        // A video of any size, as long as it keeps moving.
        transfer.limits.total_time = {};
        if (options_.waiting) transfer.waiting = [this](const http::Progress& progress) { tell(progress); };
        asked_from_.reset();
        judged_ = false;
        if (version_) {
            asked_from_ = kept();
            transfer.headers.emplace_back("Range", "bytes=" + std::to_string(*asked_from_) + "-");
            transfer.headers.emplace_back("If-Range", version_->validator);
        }
        return transfer;
    }

    void head(const http::Head& head) override {
        if (asked_from_ && head.status == 206) {
            append(head);
        } else if (asked_from_ && head.status != 200) {
            throw std::runtime_error("download resumed from byte " + std::to_string(*asked_from_) +
                                     " answered with status " + std::to_string(head.status));
        } else if (!is_success(head.status)) {
            throw std::runtime_error("download answered with status " + std::to_string(head.status));
        } else {
            start_over(head);
        }
        judged_ = true;
    }

    // Pieces are gathered up to one read's worth and written together: over TLS libcurl hands over
    // one record, 16 KiB, at a time, and a system call for each costs more than the copy.
    void body(std::string_view piece) override {
        if (pending_.size() + piece.size() > kDownloadReadSize) flush();
        pending_.append(piece);
    }

    // After an attempt that broke off: whether the file now holds more of this version than ever.
    bool moved_on() {
        const bool further = kept() > furthest_;
        furthest_ = std::max(furthest_, kept());
        return further;
    }

    // Waits between attempts in turns, so that the window stays alive and a close ends the wait at once.
    void pause(std::chrono::milliseconds length) {
        const auto interval = http::Options{}.waiting_interval;
        const auto end = Clock::now() + length;
        for (auto now = Clock::now(); now < end; now = Clock::now()) {
            std::this_thread::sleep_for(std::min<Clock::duration>(end - now, interval));
            if (options_.waiting) options_.waiting(shown_);
        }
    }

    void commit() {
        if (!file_) throw std::logic_error("download ended without a head");
        if (version_ && kept() != version_->length)
            throw std::runtime_error("download ended at byte " + std::to_string(kept()) + " of " +
                                     std::to_string(version_->length));
        flush();
        file_->commit();
    }

private:
    std::uint64_t kept() const { return written_ + pending_.size(); }

    // A 206 must be the rest of the very bytes the file holds: from where it stops to the same end.
    void append(const http::Head& head) {
        const std::optional<ContentRange> range = parse_content_range(head.content_range);
        const bool encoded = is_encoded(head);
        if (!range || encoded || range->first != *asked_from_ || range->total != version_->length ||
            range->last + 1 != range->total)
            throw std::runtime_error("download resumed from byte " + std::to_string(*asked_from_) + " of " +
                                     std::to_string(version_->length) + " answered with another range: \"" +
                                     head.content_range + "\"" + (encoded ? ", encoded " + head.content_encoding : ""));
        appending_ = true;
        start_ = kept();
    }

    // The whole body, from its first byte: the first answer, one asked for again whole, or a new version.
    void start_over(const http::Head& head) {
        std::optional<Version> version = version_of(head);
        if (version && version_ && version->validator != version_->validator) furthest_ = 0;
        version_ = std::move(version);
        // The old file goes first, so that its space is free for the new one.
        file_.reset();
        pending_.clear();
        written_ = 0;
        file_.emplace(destination_);
        pending_.reserve(kDownloadReadSize);
        appending_ = false;
    }

    void flush() {
        if (pending_.empty()) return;
        file_->write(pending_);
        written_ += pending_.size();
        pending_.clear();
    }

    // What the caller is told: how much of the file has arrived, and its whole length when known.
    // Until an attempt's answer is judged, what it was told last.
    void tell(const http::Progress& progress) {
        if (judged_) shown_ = appending_ ? http::Progress{start_ + progress.received, version_->length} : progress;
        options_.waiting(shown_);
    }

    std::filesystem::path destination_;
    const DownloadOptions& options_;
    std::optional<PartFile> file_;
    std::string pending_;
    std::uint64_t written_ = 0;
    std::optional<Version> version_;          // of the file's bytes, when the rest can be asked for
    std::optional<std::uint64_t> asked_from_;   // this attempt asked for the rest from there
    bool judged_ = false;                     // this attempt's answer was taken
    bool appending_ = false;                  // ...as the rest of the file
    std::uint64_t start_ = 0;                 // what the file held when it was
    std::uint64_t furthest_ = 0;              // the most the file has held of its version
    http::Progress shown_;
};

}  // namespace

void download_into(const std::filesystem::path& folder, const std::string& link, const std::string& file_name,
                   const DownloadOptions& options) {
    // The name is UTF-8 whatever the platform's narrow encoding is.
    Press press(folder / std::filesystem::u8path(file_name), options);
    for (int attempt = 1, fruitless = 0;; ++attempt) {
        try {
            http::get(link, press.request(), press);
            break;
        } catch (const http::Error& e) {
            // A body that broke off is asked for again; after that, also a connection that failed, as
            // one does on a line that has just dropped. Anything else would fail the same way again.
            const bool again = e.failure() == http::Failure::broken_off ||
                               (attempt > 1 && e.failure() == http::Failure::connection);
            if (!again) throw;
            fruitless = press.moved_on() ? 0 : fruitless + 1;
            if (attempt == kMostAttempts || fruitless == kMostFruitlessAttempts)
                throw http::Error(std::string(e.what()) + "; gave up after " + std::to_string(attempt) + " attempts",
                                  e.address(), e.failure());
            if (fruitless) press.pause(options.first_pause * (1 << (fruitless - 1)));
        }
    }
    press.commit();
}

void download_file(const std::string& link, const std::string& file_name, const DownloadOptions& options) {
    download_into(platform::program_folder(), link, file_name, options);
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
