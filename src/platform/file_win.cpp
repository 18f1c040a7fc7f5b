#include "platform/file.h"

#include "platform/wide_win.h"

#include <winioctl.h>

#include <algorithm>
#include <string>
#include <system_error>

namespace vanteo::platform {
namespace {

[[noreturn]] void fail(DWORD error, const std::string& what, const std::filesystem::path& path) {
    throw std::system_error(static_cast<int>(error), std::system_category(), what + " " + path.u8string());
}

HANDLE handle(File file) { return reinterpret_cast<HANDLE>(file); }

}  // namespace

std::wstring extended_length(const std::filesystem::path& path) {
    const auto backslashed = [](std::wstring text) {
        std::replace(text.begin(), text.end(), L'/', L'\\');
        return text;
    };
    std::wstring text = backslashed(path.wstring());
    if (text.rfind(LR"(\\?\)", 0) == 0) return text;
    // The prefix turns off the system's own clean-up of the path, so it is made absolute and
    // normalised here. A share's path is absolute already, and absolute() would take its server
    // for a folder of the current drive.
    if (text.rfind(LR"(\\)", 0) == 0)
        return LR"(\\?\UNC\)" + backslashed(std::filesystem::path(text.substr(2)).lexically_normal().wstring());
    return LR"(\\?\)" + backslashed(std::filesystem::absolute(text).lexically_normal().wstring());
}

std::optional<Temporary> create_temporary(const std::filesystem::path& path) {
    // DELETE, for the mark and for renaming it; hidden, since a leading dot hides nothing here.
    const HANDLE created = CreateFileW(extended_length(path).c_str(), GENERIC_WRITE | DELETE, 0, nullptr, CREATE_NEW,
                                       FILE_ATTRIBUTE_HIDDEN | FILE_FLAG_SEQUENTIAL_SCAN, nullptr);
    if (created == INVALID_HANDLE_VALUE) {
        const DWORD error = GetLastError();
        if (error == ERROR_FILE_EXISTS) return std::nullopt;
        fail(error, "cannot create a file in", path.parent_path());
    }
    // Marked for deletion, the system removes it once its handle is closed, also when the task
    // manager ends the process; the mark is lifted when the file is whole. Unlike
    // FILE_FLAG_DELETE_ON_CLOSE it can be lifted. A file system without it keeps a hidden file.
    FILE_DISPOSITION_INFO disposition{TRUE};
    const bool vanishes =
        SetFileInformationByHandle(created, FileDispositionInfo, &disposition, sizeof disposition) != 0;
    return Temporary{reinterpret_cast<File>(created), vanishes};
}

void keep(const Temporary& file, const std::filesystem::path& path) {
    if (file.vanishes) {
        FILE_DISPOSITION_INFO disposition{FALSE};
        if (!SetFileInformationByHandle(handle(file.file), FileDispositionInfo, &disposition, sizeof disposition))
            fail(GetLastError(), "cannot keep", path);
    }
    // Times of zero stay as they are.
    FILE_BASIC_INFO basic{};
    basic.FileAttributes = FILE_ATTRIBUTE_NORMAL;
    if (!SetFileInformationByHandle(handle(file.file), FileBasicInfo, &basic, sizeof basic))
        fail(GetLastError(), "cannot show", path);
}

void write_at(File file, std::uint64_t offset, std::string_view bytes, const std::filesystem::path& path) {
    while (!bytes.empty()) {
        // On a handle opened for synchronous writes, the overlapped structure names only the place.
        OVERLAPPED place{};
        place.Offset = static_cast<DWORD>(offset);
        place.OffsetHigh = static_cast<DWORD>(offset >> 32);
        const DWORD chunk = static_cast<DWORD>(std::min<std::size_t>(bytes.size(), 1u << 30));
        DWORD written = 0;
        if (!WriteFile(handle(file), bytes.data(), chunk, &written, &place)) fail(GetLastError(), "cannot write", path);
        bytes.remove_prefix(written);
        offset += written;
    }
}

// A write past the end of a file that is not sparse makes NTFS (and exFAT, FAT) write zeros up to it
// first: for a gap of hundreds of megabytes, seconds in which the window gets no turn.
bool allow_gaps(File file) noexcept {
    FILE_SET_SPARSE_BUFFER sparse{TRUE};
    DWORD returned = 0;
    return DeviceIoControl(handle(file), FSCTL_SET_SPARSE, &sparse, sizeof sparse, nullptr, 0, &returned, nullptr) != 0;
}

void flush(File file, const std::filesystem::path& path) {
    if (!FlushFileBuffers(handle(file))) fail(GetLastError(), "cannot flush", path);
}

void close(File file, const std::filesystem::path& path) {
    if (!CloseHandle(handle(file))) fail(GetLastError(), "cannot close", path);
}

void close_quietly(File file) noexcept { CloseHandle(handle(file)); }

void replace(const std::filesystem::path& from, const std::filesystem::path& to) {
    if (!MoveFileExW(extended_length(from).c_str(), extended_length(to).c_str(),
                     MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH))
        fail(GetLastError(), "cannot replace", to);
}

void remove_quietly(const std::filesystem::path& path) noexcept {
    try {
        DeleteFileW(extended_length(path).c_str());
    } catch (...) {
    }
}

bool exists(const std::filesystem::path& path) noexcept {
    try {
        return GetFileAttributesW(extended_length(path).c_str()) != INVALID_FILE_ATTRIBUTES;
    } catch (...) {
        return false;
    }
}

}  // namespace vanteo::platform
