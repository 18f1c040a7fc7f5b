#pragma once

// Conversions between UTF-8 (and other code pages) and Windows' UTF-16.
#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#include <windows.h>

#include <optional>
#include <string>
#include <string_view>

namespace vanteo::platform {

/// UTF-16 as UTF-8; a lone surrogate becomes U+FFFD.
inline std::string utf8_from(std::wstring_view text) {
    if (text.empty()) return {};
    const int length = WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), nullptr, 0,
                                           nullptr, nullptr);
    std::string out(static_cast<size_t>(length), '\0');
    WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), out.data(), length, nullptr,
                        nullptr);
    return out;
}

/// UTF-8 as UTF-16; a sequence that is not UTF-8 becomes U+FFFD.
inline std::wstring wide_from(std::string_view text) {
    if (text.empty() || text.size() > 0x7FFFFFFF) return {};
    const int size = static_cast<int>(text.size());
    const int length = MultiByteToWideChar(CP_UTF8, 0, text.data(), size, nullptr, 0);
    std::wstring out(static_cast<size_t>(length), L'\0');
    MultiByteToWideChar(CP_UTF8, 0, text.data(), size, out.data(), length);
    return out;
}

/// The whole of `bytes` in code page `page` as UTF-16, or nothing when a sequence is not valid
/// there (or `bytes` is empty).
inline std::optional<std::wstring> decode_strict(UINT page, std::string_view bytes) {
    if (bytes.size() > 0x7FFFFFFF) return std::nullopt;
    const int size = static_cast<int>(bytes.size());
    const int length = MultiByteToWideChar(page, MB_ERR_INVALID_CHARS, bytes.data(), size, nullptr, 0);
    if (length <= 0) return std::nullopt;
    std::wstring out(static_cast<size_t>(length), L'\0');
    MultiByteToWideChar(page, MB_ERR_INVALID_CHARS, bytes.data(), size, out.data(), length);
    return out;
}

}  // namespace vanteo::platform
