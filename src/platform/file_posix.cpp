#include "platform/file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <string>
#include <system_error>

namespace vanteo::platform {
namespace {

[[noreturn]] void fail(int error, const std::string& what, const std::filesystem::path& path) {
    throw std::system_error(error, std::generic_category(), what + " " + path.string());
}

int descriptor(File file) { return static_cast<int>(file); }

}  // namespace

std::optional<File> create_new(const std::filesystem::path& path) {
    // mkstemp() would create the file 0600; a saved video belongs to the user as any file they
    // make does, with the umask's permissions.
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
    if (fd >= 0) return fd;
    if (errno == EEXIST) return std::nullopt;
    fail(errno, "cannot create a file in", path.parent_path());
}

void write_all(File file, std::string_view bytes, const std::filesystem::path& path) {
    while (!bytes.empty()) {
        const ssize_t written = ::write(descriptor(file), bytes.data(), bytes.size());
        if (written < 0) {
            if (errno == EINTR) continue;
            fail(errno, "cannot write", path);
        }
        bytes.remove_prefix(static_cast<std::size_t>(written));
    }
}

void flush(File file, const std::filesystem::path& path) {
    if (::fsync(descriptor(file)) != 0) fail(errno, "cannot flush", path);
}

void close(File file, const std::filesystem::path& path) {
    // Delayed write errors (NFS, quotas) may surface only here.
    if (::close(descriptor(file)) != 0) fail(errno, "cannot close", path);
}

void close_quietly(File file) noexcept { ::close(descriptor(file)); }

void replace(const std::filesystem::path& from, const std::filesystem::path& to) {
    if (::rename(from.c_str(), to.c_str()) != 0) fail(errno, "cannot replace", to);
}

void remove_quietly(const std::filesystem::path& path) noexcept { ::unlink(path.c_str()); }

bool exists(const std::filesystem::path& path) noexcept {
    struct stat status;
    return ::lstat(path.c_str(), &status) == 0;
}

}  // namespace vanteo::platform
