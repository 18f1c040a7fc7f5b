#include "download/download.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <stdexcept>
#include <string>
#include <system_error>
#include <utility>

namespace vanteo {

struct PartFile::Native {
    int fd = -1;
};

void PartFile::NativeDeleter::operator()(Native* native) const noexcept { delete native; }

namespace {

[[noreturn]] void fail(int error, const std::string& what, const std::filesystem::path& path) {
    throw std::system_error(error, std::generic_category(), what + " " + path.string());
}

}  // namespace

PartFile::PartFile(std::filesystem::path destination)
    : destination_(std::move(destination)), native_(new Native) {
    const std::filesystem::path folder = destination_.has_parent_path() ? destination_.parent_path() : ".";
    // mkstemp() would do the same but creates the file 0600, and the saved media belongs to the user as
    // any file they create would, with the umask's permissions.
    for (int attempt = 0; attempt < 100; ++attempt) {
        std::filesystem::path candidate = temporary_name(folder);
        const int fd = ::open(candidate.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
        if (fd >= 0) {
            native_->fd = fd;
            temporary_ = std::move(candidate);
            return;
        }
        if (errno != EEXIST) fail(errno, "cannot create a file in", folder);
    }
    fail(EEXIST, "no free temporary name in", folder);
}

void PartFile::write(std::string_view bytes) {
    if (!native_ || native_->fd < 0) throw std::logic_error("write to a closed part file");
    while (!bytes.empty()) {
        const ssize_t written = ::write(native_->fd, bytes.data(), bytes.size());
        if (written < 0) {
            if (errno == EINTR) continue;
            fail(errno, "cannot write", temporary_);
        }
        bytes.remove_prefix(static_cast<std::size_t>(written));
    }
}

void PartFile::commit() {
    if (!native_ || native_->fd < 0) throw std::logic_error("commit of a closed part file");
    // Renamed before its blocks reach the disk, a crash could leave an empty file where an older one was.
    // Without an older file a crash can lose only this download, and the flush would take about as long
    // as the transfer itself, so it is paid only when there is something to lose.
    std::error_code ignored;
    if (std::filesystem::exists(destination_, ignored) && ::fsync(native_->fd) != 0)
        fail(errno, "cannot flush", temporary_);
    const int fd = std::exchange(native_->fd, -1);
    // Delayed write errors (NFS, quotas) may surface only here.
    if (::close(fd) != 0) fail(errno, "cannot close", temporary_);
    if (::rename(temporary_.c_str(), destination_.c_str()) != 0) fail(errno, "cannot replace", destination_);
    native_.reset();
}

void PartFile::discard() noexcept {
    if (!native_) return;
    if (native_->fd >= 0) ::close(native_->fd);
    ::unlink(temporary_.c_str());
    native_.reset();
}

}  // namespace vanteo
