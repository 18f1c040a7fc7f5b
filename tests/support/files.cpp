#include "files.h"

#include <fstream>
#include <iterator>
#include <random>
#include <system_error>

namespace vanteo::test {

namespace fs = std::filesystem;

fs::path make_temp_dir(const std::string& stem) {
    // mkdtemp is POSIX only; create_directory refuses a name that exists, so a clash is retried.
    static constexpr char kLetters[] = "abcdefghijklmnopqrstuvwxyz0123456789";
    thread_local std::mt19937 random{std::random_device{}()};
    std::uniform_int_distribution<std::size_t> pick(0, sizeof kLetters - 2);
    const fs::path base = fs::temp_directory_path();
    for (int attempt = 0; attempt < 100; ++attempt) {
        std::string name = stem + '-';
        for (int i = 0; i < 6; ++i) name += kLetters[pick(random)];
        if (fs::create_directory(base / name)) return base / name;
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
