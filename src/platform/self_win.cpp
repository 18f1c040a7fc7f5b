#include "platform/self.h"

#define WIN32_LEAN_AND_MEAN
#include <windows.h>

#include <string>
#include <system_error>

namespace vanteo::platform {

std::filesystem::path program_file() {
    // MAX_PATH is not a limit here: grow the buffer until the name fits, up to the 32767
    // characters of an extended-length path.
    std::wstring name(MAX_PATH, L'\0');
    for (;;) {
        const DWORD length = GetModuleFileNameW(nullptr, name.data(), static_cast<DWORD>(name.size()));
        if (length == 0) throw std::system_error(static_cast<int>(GetLastError()), std::system_category(),
                                                 "GetModuleFileNameW");
        if (length < name.size()) {
            name.resize(length);
            return std::filesystem::path(name);
        }
        if (name.size() >= 32768)
            throw std::system_error(ERROR_INSUFFICIENT_BUFFER, std::system_category(), "GetModuleFileNameW");
        name.resize(name.size() * 2);
    }
}

std::filesystem::path program_folder() {
    return program_file().parent_path();
}

}  // namespace vanteo::platform
