// What the Windows program's file tells Explorer and the system about it: its version resource,
// its icon and its manifest, read from the real vanteo.exe as Windows reads them.
#include <gtest/gtest.h>

#include "platform/wide_win.h"
#include "groups.h"

#include <cstdint>
#include <cstring>
#include <map>
#include <string>
#include <vector>

namespace {

using vanteo::platform::wide_from;

const std::wstring kProgram = wide_from(VANTEO_TEST_PROGRAM);

BOOL CALLBACK note_name(HMODULE, LPCWSTR, LPWSTR name, LONG_PTR list) {
    reinterpret_cast<std::vector<std::wstring>*>(list)->push_back(
        IS_INTRESOURCE(name) ? L"#" + std::to_wstring(reinterpret_cast<std::uintptr_t>(name)) : name);
    return TRUE;
}

// The program's file, opened for its resources only.
class Resources {
public:
    Resources()
        : module_(LoadLibraryExW(kProgram.c_str(), nullptr, LOAD_LIBRARY_AS_DATAFILE | LOAD_LIBRARY_AS_IMAGE_RESOURCE)) {
        if (!module_) throw std::runtime_error("cannot open the program's resources");
    }
    ~Resources() { FreeLibrary(module_); }
    Resources(const Resources&) = delete;
    Resources& operator=(const Resources&) = delete;

    std::string get(const wchar_t* name, const wchar_t* type) const {
        const HRSRC found = FindResourceW(module_, name, type);
        if (!found) return {};
        const HGLOBAL loaded = LoadResource(module_, found);
        return std::string(static_cast<const char*>(LockResource(loaded)), SizeofResource(module_, found));
    }
    // The names of the resources of a type, in the order Windows lists them (numbered ones as #N).
    std::vector<std::wstring> names(const wchar_t* type) const {
        std::vector<std::wstring> out;
        EnumResourceNamesW(module_, type, note_name, reinterpret_cast<LONG_PTR>(&out));
        return out;
    }

private:
    HMODULE module_;
};

TEST(ResourcesTest, VersionNamesTheMakerInChinese) {
    DWORD ignored = 0;
    const DWORD size = GetFileVersionInfoSizeW(kProgram.c_str(), &ignored);
    ASSERT_GT(size, 0u);
    std::vector<char> info(size);
    ASSERT_TRUE(GetFileVersionInfoW(kProgram.c_str(), 0, size, info.data()));
    const auto text = [&](const wchar_t* name) {
        wchar_t* value = nullptr;
        UINT length = 0;
        const std::wstring path = std::wstring(L"\\StringFileInfo\\080404B0\\") + name;
        if (!VerQueryValueW(info.data(), path.c_str(), reinterpret_cast<void**>(&value), &length) || !value)
            return std::wstring(L"(none)");
        return std::wstring(value);
    };
    EXPECT_EQ(text(L"CompanyName"), L"Vanteo");
    EXPECT_EQ(text(L"ProductName"), L"Vanteo");
    // Chinese, as the window is: what the task manager lists the running program as.
    EXPECT_EQ(text(L"FileDescription"), wide_from("Vanteo 短视频解析与下载"));
    EXPECT_EQ(text(L"LegalCopyright"), wide_from("Copyright © 2026 Vanteo. MIT License."));
    EXPECT_EQ(text(L"FileVersion"), wide_from(VANTEO_TEST_VERSION));
    EXPECT_EQ(text(L"ProductVersion"), wide_from(VANTEO_TEST_VERSION));

    VS_FIXEDFILEINFO* fixed = nullptr;
    UINT length = 0;
    ASSERT_TRUE(VerQueryValueW(info.data(), L"\\", reinterpret_cast<void**>(&fixed), &length));
    const std::wstring numbers = std::to_wstring(HIWORD(fixed->dwFileVersionMS)) + L"." +
                                 std::to_wstring(LOWORD(fixed->dwFileVersionMS)) + L"." +
                                 std::to_wstring(HIWORD(fixed->dwFileVersionLS));
    EXPECT_EQ(numbers, wide_from(VANTEO_TEST_VERSION));
}
VANTEO_IN_GROUP(ResourcesTest, VersionNamesTheMakerInChinese, road);

// Icon 0, the window's, holds sizes from the title bar's to Explorer's largest view; the 256-pixel
// one is PNG, the others bitmaps, as Windows 7 and later read them.
TEST(ResourcesTest, FirstIconHoldsEverySizeUpTo256) {
    const Resources resources;
    const std::vector<std::wstring> groups = resources.names(MAKEINTRESOURCEW(14));  // RT_GROUP_ICON
    ASSERT_FALSE(groups.empty());
    EXPECT_EQ(groups.front(), L"AAAA_VANTEO");

    const std::string group = resources.get(L"AAAA_VANTEO", MAKEINTRESOURCEW(14));
    ASSERT_GE(group.size(), 6u);
    const unsigned count = std::uint8_t(group[4]) | std::uint8_t(group[5]) << 8;
    ASSERT_EQ(group.size(), 6 + 14 * count);
    std::map<unsigned, std::string> images;  // by width
    for (unsigned i = 0; i < count; ++i) {
        const char* entry = group.data() + 6 + 14 * i;
        const unsigned width = std::uint8_t(entry[0]) ? std::uint8_t(entry[0]) : 256;
        const unsigned id = std::uint8_t(entry[12]) | std::uint8_t(entry[13]) << 8;
        images[width] = resources.get(MAKEINTRESOURCEW(id), MAKEINTRESOURCEW(3));  // RT_ICON
    }
    for (unsigned width : {16u, 20u, 24u, 32u, 40u, 48u, 64u, 256u}) {
        SCOPED_TRACE(width);
        ASSERT_EQ(images.count(width), 1u);
        const std::string& image = images[width];
        ASSERT_GE(image.size(), 40u);
        if (width == 256) {
            EXPECT_EQ(image.substr(0, 8), "\x89PNG\r\n\x1a\n");
        } else {
            std::int32_t header = 0, height = 0;
            std::memcpy(&header, image.data(), 4);
            std::memcpy(&height, image.data() + 8, 4);
            EXPECT_EQ(header, 40);               // BITMAPINFOHEADER
            EXPECT_EQ(height, 2 * int(width));   // the picture and its mask
        }
    }
}
VANTEO_IN_GROUP(ResourcesTest, FirstIconHoldsEverySizeUpTo256, road);

// One manifest, the program's: wx's common controls and DPI settings, and long paths.
TEST(ResourcesTest, ManifestDeclaresLongPathsAndDpiAwareness) {
    const Resources resources;
    EXPECT_EQ(resources.names(MAKEINTRESOURCEW(24)), std::vector<std::wstring>{L"#1"});  // RT_MANIFEST
    const std::string manifest = resources.get(MAKEINTRESOURCEW(1), MAKEINTRESOURCEW(24));
    const auto holds = [&](const char* text) { return manifest.find(text) != std::string::npos; };
    EXPECT_TRUE(holds(">true</longPathAware>")) << manifest;
    EXPECT_TRUE(holds(">PerMonitorV2, system</dpiAwareness>")) << manifest;
    EXPECT_TRUE(holds("name=\"Microsoft.Windows.Common-Controls\" version=\"6.0.0.0\"")) << manifest;
    // Windows 7's own entry, without which it would treat the program as one for Vista.
    EXPECT_TRUE(holds("<supportedOS Id=\"{35138b9a-5d96-4fbd-8e2d-a2440225f93a}\" />")) << manifest;
}
VANTEO_IN_GROUP(ResourcesTest, ManifestDeclaresLongPathsAndDpiAwareness, road);

}  // namespace
