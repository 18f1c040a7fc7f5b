#pragma once

#include <filesystem>
#include <string>

namespace vanteo::test {

/// Creates a new, empty folder STEM-XXXXXX in the system's temporary folder and returns its path;
/// throws std::system_error. The caller removes it.
std::filesystem::path make_temp_dir(const std::string& stem);

/// A path in UTF-8, the form OpenSSL, httplib and libcurl take file names in on every system.
std::string path_utf8(const std::filesystem::path& path);

/// The whole file's bytes; empty when it cannot be read.
std::string read_file(const std::filesystem::path& path);
/// Creates or truncates the file with exactly these bytes.
void write_file(const std::filesystem::path& path, const std::string& bytes);

}  // namespace vanteo::test
