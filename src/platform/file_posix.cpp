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

std::optional<Temporary> create_temporary(const std::filesystem::path& path) {
    // mkstemp() would create the file 0600; a saved video belongs to the user as any file they
    // make does, with the umask's permissions.
    constexpr mode_t kMode = 0666;
#ifdef O_TMPFILE
    // Unnamed, a killed download leaves nothing behind. It is named through /proc; file systems and
    // kernels without unnamed files refuse in several ways, and then the named way says why, if
    // it fails too.
    static const bool can_name = ::access("/proc/self/fd", X_OK) == 0;
    const std::filesystem::path folder = path.has_parent_path() ? path.parent_path() : ".";
    if (can_name) {
        const int fd = ::open(folder.c_str(), O_TMPFILE | O_WRONLY | O_CLOEXEC, kMode);
        if (fd >= 0) return Temporary{fd, true};
    }
#endif
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, kMode);
    if (fd >= 0) return Temporary{fd, false};
    if (errno == EEXIST) return std::nullopt;
    fail(errno, "cannot create a file in", path.parent_path());
}

void keep(const Temporary& file, const std::filesystem::path& path) {
    if (!file.vanishes) return;
    // linkat() of the descriptor itself (AT_EMPTY_PATH) needs a privilege that users lack.
    const std::string self = "/proc/self/fd/" + std::to_string(descriptor(file.file));
    if (::linkat(AT_FDCWD, self.c_str(), AT_FDCWD, path.c_str(), AT_SYMLINK_FOLLOW) != 0)
        fail(errno, "cannot name", path);
}

void write_at(File file, std::uint64_t offset, std::string_view bytes, const std::filesystem::path& path) {
    while (!bytes.empty()) {
        const ssize_t written = ::pwrite(descriptor(file), bytes.data(), bytes.size(), static_cast<off_t>(offset));
        if (written < 0) {
            if (errno == EINTR) continue;
            fail(errno, "cannot write", path);
        }
        bytes.remove_prefix(static_cast<std::size_t>(written));
        offset += static_cast<std::uint64_t>(written);
    }
}

// The file systems a Linux user saves into leave holes.
bool allow_gaps(File) noexcept { return true; }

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
