#include "download/download.h"

#include "platform/self.h"

#include <iostream>
#include <optional>
#include <random>
#include <stdexcept>
#include <string>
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
    }

    void body(std::string_view piece) override {
        if (!piece.empty()) file_->write(piece);
    }

    void commit() { file_->commit(); }

private:
    std::filesystem::path destination_;
    std::optional<PartFile> file_;
};

http::Options transfer_options(const DownloadOptions& options) {
    http::Options transfer;
    transfer.headers = {{"User-Agent", std::string(kBrowserIdentification)}};
    transfer.ca_file = options.ca_file;
    transfer.read_size = kDownloadReadSize;
    transfer.connect_timeout = options.connect_timeout;
    transfer.stall_bytes = options.stall_bytes;
    transfer.stall_time = options.stall_time;
    return transfer;
}

}  // namespace

void download_into(const std::filesystem::path& folder, const std::string& link, const std::string& file_name,
                   const DownloadOptions& options) {
    // The name is UTF-8 whatever the platform's narrow encoding is.
    const std::filesystem::path destination = folder / std::filesystem::u8path(file_name);
    std::cout << "文件下载:" << file_name << std::endl;
    FileSink sink(destination);
    http::get(link, transfer_options(options), sink);
    sink.commit();
    std::cout << file_name << " 下载完成!" << std::endl << std::endl;
}

void download_file(const std::string& link, const std::string& file_name, const DownloadOptions& options) {
    download_into(platform::program_folder(), link, file_name, options);
}

std::filesystem::path PartFile::temporary_name(const std::filesystem::path& folder) {
    static constexpr char kLetters[] = "abcdefghijklmnopqrstuvwxyz0123456789";
    thread_local std::mt19937 random{std::random_device{}()};
    std::uniform_int_distribution<std::size_t> pick(0, sizeof kLetters - 2);
    std::string name = ".vanteo-";
    for (int i = 0; i < 6; ++i) name += kLetters[pick(random)];
    return folder / (name + ".part");
}

PartFile::~PartFile() { discard(); }

PartFile::PartFile(PartFile&& other) noexcept = default;

PartFile& PartFile::operator=(PartFile&& other) noexcept {
    if (this != &other) {
        discard();
        destination_ = std::move(other.destination_);
        temporary_ = std::move(other.temporary_);
        native_ = std::move(other.native_);
    }
    return *this;
}

const std::filesystem::path& PartFile::temporary_path() const { return temporary_; }

}  // namespace vanteo
