/*
 * Gives tests folders of their own and moves whole files to and from strings byte for byte, in
 * binary mode so that Windows leaves line ends alone.
 */
#include "files.h"

#include "platform/file.h"

#include <fstream>
#include <iterator>
#include <system_error>

namespace vanteo::test {

namespace fs = std::filesystem;

fs::path make_temp_dir(const std::string& stem) {
    // mkdtemp is POSIX only; create_directory refuses a name that exists, so a clash is retried.
    const fs::path base = fs::temp_directory_path();
    // For a folder that already exists create_directory returns false, and another random name is
    // tried; other errors throw at once instead of using up the attempts.
    for (int attempt = 0; attempt < 100; ++attempt) {
        const fs::path folder = base / (stem + '-' + platform::random_letters(6));
        if (fs::create_directory(folder)) return folder;
    }
    throw std::system_error(std::make_error_code(std::errc::file_exists), "no free folder name for " + stem);
}

std::string path_utf8(const fs::path& path) { return path.u8string(); }

std::string read_file(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

void write_file(const fs::path& path, const std::string& bytes) {
    std::ofstream(path, std::ios::binary | std::ios::trunc) << bytes;
}

}  // namespace vanteo::test
