#include "download/download.h"

#include "platform/self.h"

#include <optional>
#include <stdexcept>
#include <string>
#include <system_error>
#include <utility>

namespace vanteo {
namespace {

// Refuses an error answer before its first byte is written, and keeps the body out of sight until it is whole.
class FileSink : public http::Sink {
public:
    explicit FileSink(std::filesystem::path destination) : destination_(std::move(destination)) {}

    void head(const http::Head& head) override {
        if (head.status < 200 || head.status > 299)
            throw std::runtime_error("download answered with status " + std::to_string(head.status));
        file_.emplace(destination_);
        pending_.reserve(kDownloadReadSize);
    }

    // Pieces are gathered up to one read's worth and written together: over TLS libcurl hands over
    // one record, 16 KiB, at a time, and a system call for each costs more than the copy.
    void body(std::string_view piece) override {
        if (pending_.size() + piece.size() > kDownloadReadSize) flush();
        pending_.append(piece);
    }

    void commit() {
        flush();
        file_->commit();
    }

private:
    void flush() {
        if (pending_.empty()) return;
        file_->write(pending_);
        pending_.clear();
    }

    std::filesystem::path destination_;
    std::optional<PartFile> file_;
    std::string pending_;
};

http::Options transfer_options(const DownloadOptions& options) {
    http::Options transfer;
    transfer.headers = {{"User-Agent", std::string(kBrowserIdentification)}};
    transfer.ca_file = options.ca_file;
    transfer.read_size = kDownloadReadSize;
    transfer.connect_timeout = options.connect_timeout;
    transfer.stall_bytes = options.stall_bytes;
    transfer.stall_time = options.stall_time;
    transfer.waiting = options.waiting;
    // A video of any size, as long as it keeps moving.
    transfer.total_time = {};
    return transfer;
}

}  // namespace

void download_into(const std::filesystem::path& folder, const std::string& link, const std::string& file_name,
                   const DownloadOptions& options) {
    // The name is UTF-8 whatever the platform's narrow encoding is.
    FileSink sink(folder / std::filesystem::u8path(file_name));
    http::get(link, transfer_options(options), sink);
    sink.commit();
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
