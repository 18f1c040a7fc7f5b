/*
 * Finds the executable through Linux's /proc/self/exe link; if reading it fails, both functions
 * throw.
 */
#include "platform/self.h"

namespace vanteo::platform {

std::filesystem::path program_file() {
    return std::filesystem::read_symlink("/proc/self/exe");
}

std::filesystem::path program_folder() {
    return program_file().parent_path();
}

}  // namespace vanteo::platform
