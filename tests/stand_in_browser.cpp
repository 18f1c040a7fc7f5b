// Stands in for the browser in the program's tests on Windows: records how it was asked, beside
// itself, and stays until the test lets it go, as a browser that keeps running would.
#define WIN32_LEAN_AND_MEAN
#include <windows.h>

#include <filesystem>
#include <fstream>
#include <string>

namespace fs = std::filesystem;

int wmain(int argc, wchar_t** argv) {
    wchar_t self[MAX_PATH * 4];
    GetModuleFileNameW(nullptr, self, static_cast<DWORD>(std::size(self)));
    const fs::path folder = fs::path(self).parent_path();
    std::ofstream(folder / "arguments", std::ios::binary) << argc - 1;
    if (argc > 1) {
        std::ofstream(folder / "opened.part", std::ios::binary) << fs::path(argv[1]).u8string();
        fs::rename(folder / "opened.part", folder / "opened");
    }
    for (int i = 0; i < 1200 && !fs::exists(folder / "release"); ++i) Sleep(50);
    std::ofstream(folder / "launcher-ended", std::ios::binary);
    return 0;
}
