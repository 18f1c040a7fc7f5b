#pragma once

#include <filesystem>

namespace vanteo::platform {

/// The absolute path of the running program's own executable.
std::filesystem::path program_file();

/// The folder that holds the running program.
std::filesystem::path program_folder();

}  // namespace vanteo::platform
