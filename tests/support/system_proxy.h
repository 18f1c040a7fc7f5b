#pragma once

#ifdef _WIN32
#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
// winsock2.h, which httplib includes too, must come before windows.h.
#include <winsock2.h>
#include <windows.h>
#else
#include <stdlib.h>
#endif

#include <cstdint>
#include <optional>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

namespace vanteo::test {

/// Sets the system's proxy, "host:port" for every scheme, for as long as it lives: the user's
/// Internet Options on Windows, the environment elsewhere. The environment is not safe to change while
/// another thread may read it: make it before any server thread runs, and end it after the last.
class SystemProxy {
public:
    SystemProxy(const std::string& proxy, const std::string& bypass) {
#ifdef _WIN32
        // The user's settings as Internet Options store them: version, counter, flags (2: a fixed
        // proxy), then proxy, exceptions and script address, each after its length.
        std::vector<std::uint8_t> blob;
        const auto put_word = [&](std::uint32_t word) {
            for (int i = 0; i < 4; ++i) blob.push_back(static_cast<std::uint8_t>(word >> (8 * i)));
        };
        const auto put_text = [&](const std::string& text) {
            put_word(static_cast<std::uint32_t>(text.size()));
            blob.insert(blob.end(), text.begin(), text.end());
        };
        put_word(0x46);
        put_word(0);
        put_word(2);
        put_text(proxy);
        put_text(bypass);
        put_text("");
        if (RegCreateKeyExW(HKEY_CURRENT_USER, kConnections, 0, nullptr, 0, KEY_READ | KEY_WRITE, nullptr, &key_,
                            nullptr) != ERROR_SUCCESS)
            throw std::runtime_error("cannot open the Internet Settings key");
        DWORD size = 0;
        if (RegQueryValueExW(key_, kValue, nullptr, nullptr, nullptr, &size) == ERROR_SUCCESS) {
            std::vector<std::uint8_t> old(size);
            RegQueryValueExW(key_, kValue, nullptr, nullptr, old.data(), &size);
            old_ = std::move(old);
        }
        RegSetValueExW(key_, kValue, 0, REG_BINARY, blob.data(), static_cast<DWORD>(blob.size()));
#else
        for (const char* name : kVariables)
            if (const char* value = getenv(name)) old_env_.emplace_back(name, value);
        setenv("http_proxy", ("http://" + proxy).c_str(), 1);
        setenv("https_proxy", ("http://" + proxy).c_str(), 1);
        setenv("no_proxy", bypass == "<local>" ? "localhost" : bypass.c_str(), 1);
#endif
    }

    ~SystemProxy() {
#ifdef _WIN32
        if (old_)
            RegSetValueExW(key_, kValue, 0, REG_BINARY, old_->data(), static_cast<DWORD>(old_->size()));
        else
            RegDeleteValueW(key_, kValue);
        RegCloseKey(key_);
#else
        for (const char* name : kVariables) unsetenv(name);
        for (const auto& [name, value] : old_env_) setenv(name.c_str(), value.c_str(), 1);
#endif
    }

    SystemProxy(const SystemProxy&) = delete;
    SystemProxy& operator=(const SystemProxy&) = delete;

private:
#ifdef _WIN32
    static constexpr const wchar_t* kConnections =
        L"Software\\Microsoft\\Windows\\CurrentVersion\\Internet Settings\\Connections";
    static constexpr const wchar_t* kValue = L"DefaultConnectionSettings";
    HKEY key_ = nullptr;
    std::optional<std::vector<std::uint8_t>> old_;
#else
    static constexpr const char* kVariables[] = {"http_proxy", "https_proxy", "no_proxy"};
    std::vector<std::pair<std::string, std::string>> old_env_;
#endif
};

}  // namespace vanteo::test
