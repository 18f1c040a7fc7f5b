#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

// The few file calls the downloads make, as each system makes them.
namespace vanteo::platform {

/// The nine characters that Windows file names may not hold.
inline constexpr std::string_view kRefusedInNames = "|\\/<>:*?\"";

/// `count` lower-case letters and digits drawn at random, for a name no other file is likely to have.
std::string random_letters(std::size_t count);

/// A file open for writing: a descriptor, or a HANDLE on Windows.
using File = std::intptr_t;
inline constexpr File kNoFile = -1;

/// A file being written before it takes its place: see create_temporary().
struct Temporary {
    File file = kNoFile;
    bool vanishes = false;   // the system removes it when the process ends, however it ends, until keep()
};

/// Creates a file for writing that is to be named `path` once it is kept, with the permissions any
/// new file of the user's gets. Where the folder's file system allows it, the file vanishes with
/// the process until keep(): on Linux it has no name until then (O_TMPFILE), on Windows it is
/// marked for deletion. Elsewhere it is a plain file under `path`, hidden on Windows. Nothing when
/// a file of that name exists; throws std::system_error for any other failure.
std::optional<Temporary> create_temporary(const std::filesystem::path& path);
/// Makes the file outlast the process under `path`, shown as any other file; throws
/// std::system_error, with std::errc::file_exists when an unnamed file's name was taken meanwhile.
void keep(const Temporary& file, const std::filesystem::path& path);
/// Writes all of `bytes` at `offset`, which may lie past the file's end; throws std::system_error naming
/// `path` (a full disk among the causes).
void write_at(File file, std::uint64_t offset, std::string_view bytes, const std::filesystem::path& path);
/// Makes a write past the file's end leave the bytes between unwritten, costing nothing, where the file
/// system can: false where such a write would first fill them, on the thread that writes.
bool allow_gaps(File file) noexcept;
/// Makes what was written durable; throws std::system_error.
void flush(File file, const std::filesystem::path& path);
/// Closes the file; throws std::system_error for a write error that surfaces only now.
void close(File file, const std::filesystem::path& path);
/// Closes the file on a way out that has failed already.
void close_quietly(File file) noexcept;
/// Renames `from` over `to`, replacing a file of that name; throws std::system_error.
void replace(const std::filesystem::path& from, const std::filesystem::path& to);
void remove_quietly(const std::filesystem::path& path) noexcept;
bool exists(const std::filesystem::path& path) noexcept;

#ifdef _WIN32
/// The absolute, normalised form of `path` with the extended-length prefix (\\?\, or \\?\UNC\ for
/// a share), which the file calls take past MAX_PATH whatever the system's long-path policy.
std::wstring extended_length(const std::filesystem::path& path);
#endif

}  // namespace vanteo::platform
