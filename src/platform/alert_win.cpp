/*
 * Judges standard error first by its handle, then by the handle's file type, and falls back to a
 * modal error box.
 */
#include "platform/alert.h"

#include "platform/wide_win.h"

namespace vanteo::platform {
namespace {

bool error_stream_is_read() {
    const HANDLE stream = GetStdHandle(STD_ERROR_HANDLE);
    // GetStdHandle gives null where the process has no such stream, and INVALID_HANDLE_VALUE where
    // the call fails.
    if (stream == nullptr || stream == INVALID_HANDLE_VALUE) return false;
    const DWORD type = GetFileType(stream);
    return type == FILE_TYPE_CHAR || type == FILE_TYPE_DISK || type == FILE_TYPE_PIPE;
}

}  // namespace

void alert_if_unread(const std::string& title, const std::string& text, void* owner) {
    if (error_stream_is_read()) return;
    MessageBoxW(static_cast<HWND>(owner), wide_from(text).c_str(), wide_from(title).c_str(),
                MB_OK | MB_ICONERROR | MB_SETFOREGROUND);
}

}  // namespace vanteo::platform
