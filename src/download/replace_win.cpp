/*
 * Writes a file under a temporary name in its destination's folder and moves it over the
 * destination on commit, using Win32 file calls. The state shared by the methods is native_: a
 * valid handle means the file is open, an invalid one that it is closed but still to be deleted,
 * and null that discard() has nothing left to do.
 */
#include "download/download.h"

#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>

#include <algorithm>
#include <stdexcept>
#include <string>
#include <system_error>
#include <utility>

namespace vanteo {

struct PartFile::Native {
    HANDLE handle = INVALID_HANDLE_VALUE;
};

void PartFile::NativeDeleter::operator()(Native* native) const noexcept { delete native; }

namespace {

// The code is a Win32 error, so it goes with system_category(); generic_category() would read it
// as an errno value.
[[noreturn]] void fail(DWORD error, const std::string& what, const std::filesystem::path& path) {
    throw std::system_error(static_cast<int>(error), std::system_category(), what + " " + path.u8string());
}

}  // namespace

PartFile::PartFile(std::filesystem::path destination)
    : destination_(std::move(destination)), native_(new Native) {
    const std::filesystem::path folder = destination_.has_parent_path() ? destination_.parent_path() : L".";
    for (int attempt = 0; attempt < 100; ++attempt) {
        std::filesystem::path candidate = temporary_name(folder);
        // CREATE_NEW fails on a taken name instead of emptying that file, and share mode 0 keeps
        // others from opening this one meanwhile.
        const HANDLE handle = CreateFileW(candidate.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW,
                                          FILE_ATTRIBUTE_NORMAL | FILE_FLAG_SEQUENTIAL_SCAN, nullptr);
        if (handle != INVALID_HANDLE_VALUE) {
            native_->handle = handle;
            temporary_ = std::move(candidate);
            return;
        }
        const DWORD error = GetLastError();
        // Only a taken name is worth another try.
        if (error != ERROR_FILE_EXISTS) fail(error, "cannot create a file in", folder);
    }
    fail(ERROR_FILE_EXISTS, "no free temporary name in", folder);
}

void PartFile::write(std::string_view bytes) {
    if (!native_ || native_->handle == INVALID_HANDLE_VALUE) throw std::logic_error("write to a closed part file");
    // 3 GiB goes out in at least three calls, each of at most 1 GiB.
    while (!bytes.empty()) {
        // WriteFile takes a DWORD count.
        const DWORD chunk = static_cast<DWORD>(std::min<std::size_t>(bytes.size(), 1u << 30));
        DWORD written = 0;
        if (!WriteFile(native_->handle, bytes.data(), chunk, &written, nullptr))
            fail(GetLastError(), "cannot write", temporary_);
        bytes.remove_prefix(written);
    }
}

void PartFile::commit() {
    if (!native_ || native_->handle == INVALID_HANDLE_VALUE) throw std::logic_error("commit of a closed part file");
    // As on POSIX: the flush is paid only when an older file could be lost in a crash.
    const bool replacing = GetFileAttributesW(destination_.c_str()) != INVALID_FILE_ATTRIBUTES;
    if (replacing && !FlushFileBuffers(native_->handle)) fail(GetLastError(), "cannot flush", temporary_);
    // Cleared before closing, so that after a failure below discard() deletes the file without
    // closing the handle twice.
    const HANDLE handle = std::exchange(native_->handle, INVALID_HANDLE_VALUE);
    if (!CloseHandle(handle)) fail(GetLastError(), "cannot close", temporary_);
    // Wide paths throughout: the title may hold characters outside the ANSI code page.
    if (!MoveFileExW(temporary_.c_str(), destination_.c_str(), MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH))
        fail(GetLastError(), "cannot replace", destination_);
    // The temporary name is gone now, so discard() must not delete it.
    native_.reset();
}

void PartFile::discard() noexcept {
    if (!native_) return;
    // Closed first, since a file opened without sharing cannot be deleted while open.
    if (native_->handle != INVALID_HANDLE_VALUE) CloseHandle(native_->handle);
    DeleteFileW(temporary_.c_str());
    native_.reset();
}

}  // namespace vanteo
