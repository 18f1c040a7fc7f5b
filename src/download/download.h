#pragma once

#include "platform/file.h"
#include "platform/http.h"

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace vanteo {

/// The browser identification every download request carries.
inline constexpr std::string_view kBrowserIdentification =
    "Mozilla/5.0 (Windows NT 6.2; WOW64) AppleWebKit/537.36 (KHTML, like Gecko) Maxthon/4.3.2.1000 "
    "Chrome/30.0.1599.101 Safari/537.36";

/// The most one read takes from a download's transfer.
inline constexpr std::size_t kDownloadReadSize = 1048576;

/// How much of the file a download has brought, as its caller is told at the turns.
struct FileProgress {
    std::uint64_t arrived = 0;             // bytes of the file so far, as sent (before any coding is undone)
    std::optional<std::uint64_t> length;   // the whole file's, once known
};

/// What a download may differ in; the defaults are the program's.
struct DownloadOptions {
    // Told, just before each of the context's turns, how much of the file has arrived, the bytes
    // kept from earlier attempts included.
    std::function<void(const FileProgress&)> progress{};
    // The pause after an attempt that brought no new byte; it doubles with each such attempt in a row.
    std::chrono::milliseconds first_pause{500};
    // A press that has brought no byte it did not hold already for this long is given up, however
    // many attempts that spans: longer than anyone waits at a window where nothing moves.
    std::chrono::milliseconds most_silence{120'000};
    // Further connections are tried only for a download that has at least this long to go at the rate
    // its one connection has: for less, their set-up costs more than they could save.
    std::chrono::milliseconds worth_splitting{2'000};
};

/// Saves `link` as `file_name` in the program's folder; see download_into().
void download_file(const std::string& link, const std::string& file_name, const http::Context& context,
                   const DownloadOptions& options = {});

/// Streams `link` (http or https, redirects followed, encodings undone) into `folder`/`file_name`,
/// with the trust, turns and limits of `context`; a download has no total time, only a bound on its
/// silence (DownloadOptions::most_silence). A transfer that breaks off once a success answer's head has
/// come is asked again, for the rest (Range, If-Range) where it can be appended without mixing two
/// versions, for all of it otherwise; at once after an attempt that brought new bytes, after a pause
/// after one that did not, 20 attempts at most and 5 in a row without a new byte. The file takes its
/// name only once the whole body has arrived with a status in 200–299; on any failure it throws, and
/// an older file of that name stays as it was. Where one connection is slow (a server that slows
/// each connection, a long route), later parts of a large file of one version come over further
/// connections at once, up to four, while they raise the rate; none of them can fail the download.
void download_into(const std::filesystem::path& folder, const std::string& link, const std::string& file_name,
                   const http::Context& context, const DownloadOptions& options = {});

/// A file written beside its destination, which takes the destination's place only on commit().
/// Dropped uncommitted, it is removed and the destination is left as it was; where the file system
/// allows it, it vanishes also when the process is killed (see platform::create_temporary).
class PartFile {
public:
    /// Creates an empty temporary file in `destination`'s folder; throws std::system_error.
    explicit PartFile(std::filesystem::path destination);
    ~PartFile();
    PartFile(PartFile&& other) noexcept;
    PartFile& operator=(PartFile&& other) noexcept;
    PartFile(const PartFile&) = delete;
    PartFile& operator=(const PartFile&) = delete;

    /// Writes all of `bytes` at `offset`, which may lie past the end; throws std::system_error (a full
    /// disk among them).
    void write_at(std::uint64_t offset, std::string_view bytes);
    /// Makes writes far past the end cost nothing, where the file system can; see platform::allow_gaps().
    bool allow_gaps() noexcept;
    /// Makes the contents durable, closes the file and renames it over the destination; throws
    /// std::system_error, leaving the destination as it was.
    void commit();

private:
    void discard() noexcept;

    std::filesystem::path destination_;
    std::filesystem::path temporary_;   // the name it takes before it replaces the destination
    platform::Temporary file_;
    bool named_ = false;                // temporary_ is this file's, to be removed if it fails
};

}  // namespace vanteo
