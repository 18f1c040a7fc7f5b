// The face the window's Chinese fonts ask for on Windows, with the YaHei faces a Windows 7, 8 or
// later has installed: stand-ins, copies of a free font renamed, added for this process only.
#include "app/fonts.h"
#include "files.h"

#include <gtest/gtest.h>
#include <wx/msw/wrapwin.h>

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;
using vanteo::test::read_file;
using vanteo::test::write_file;

std::uint32_t be32(const std::string& b, std::size_t at) {
    return std::uint32_t(std::uint8_t(b[at])) << 24 | std::uint32_t(std::uint8_t(b[at + 1])) << 16 |
           std::uint32_t(std::uint8_t(b[at + 2])) << 8 | std::uint8_t(b[at + 3]);
}
void put16(std::string& b, std::uint16_t v) {
    b += char(v >> 8);
    b += char(v & 0xFF);
}
void put32(std::string& b, std::size_t at, std::uint32_t v) {
    for (int i = 0; i < 4; ++i) b[at + i] = char(v >> (24 - 8 * i));
}

// A TrueType font with its name table replaced by one that names `family`: the table is appended
// and the font's table directory pointed at it.
std::string renamed(const std::string& font, const std::string& family) {
    const std::vector<std::pair<std::uint16_t, std::string>> names = {
        {1, family}, {2, "Regular"}, {3, family}, {4, family}, {6, "StandIn"}};
    std::string table, strings;
    for (std::size_t v : {std::size_t(0), names.size(), 6 + 12 * names.size()}) put16(table, std::uint16_t(v));
    for (const auto& [id, text] : names) {
        std::string utf16;  // the names are ASCII
        for (char c : text) put16(utf16, std::uint8_t(c));
        // Windows, Unicode BMP, US English: the record GDI reads a face's name from.
        const std::uint16_t record[] = {3, 1, 0x0409, id, std::uint16_t(utf16.size()), std::uint16_t(strings.size())};
        for (std::uint16_t v : record) put16(table, v);
        strings += utf16;
    }
    table += strings;
    while (table.size() % 4) table += '\0';
    std::uint32_t sum = 0;
    for (std::size_t i = 0; i < table.size(); i += 4) sum += be32(table, i);

    std::string out = font;
    while (out.size() % 4) out += '\0';
    const std::size_t tables = std::uint8_t(font[4]) << 8 | std::uint8_t(font[5]);
    for (std::size_t i = 0; i < tables; ++i) {
        const std::size_t record = 12 + 16 * i;
        if (font.compare(record, 4, "name") != 0) continue;
        put32(out, record + 4, sum);
        put32(out, record + 8, std::uint32_t(out.size()));
        put32(out, record + 12, std::uint32_t(table.size()));
        return out + table;
    }
    throw std::runtime_error("the font has no name table");
}

// Fonts of the given faces, installed for this process while it lives.
class StandInFonts {
public:
    StandInFonts(const fs::path& folder, const std::vector<std::string>& faces) {
        const std::string font = read_file(VANTEO_TEST_FONT);
        if (font.size() < 12) throw std::runtime_error("cannot read " VANTEO_TEST_FONT);
        for (const std::string& face : faces) {
            files_.push_back(folder / ("stand-in-" + std::to_string(files_.size()) + ".ttf"));
            write_file(files_.back(), renamed(font, face));
            if (AddFontResourceExW(files_.back().c_str(), FR_PRIVATE, nullptr) == 0)
                throw std::runtime_error("Windows did not take the font for " + face);
        }
    }
    ~StandInFonts() {
        for (const fs::path& file : files_) RemoveFontResourceExW(file.c_str(), FR_PRIVATE, nullptr);
    }
    StandInFonts(const StandInFonts&) = delete;
    StandInFonts& operator=(const StandInFonts&) = delete;

private:
    std::vector<fs::path> files_;
};

TEST(ChineseFontTest, AsksForTheYaHeiThatTheSystemHas) {
    const struct Row {
        const char* why;
        std::vector<std::string> installed;
        const char* face;
    } rows[] = {
        {"Windows 8 and later have both forms: the UI one", {"Microsoft YaHei", "Microsoft YaHei UI"}, "Microsoft YaHei UI"},
        {"Windows 7 has only the older form", {"Microsoft YaHei"}, "Microsoft YaHei"},
        {"a system with the UI form alone", {"Microsoft YaHei UI"}, "Microsoft YaHei UI"},
        {"neither: the UI form, which the system replaces as it would", {}, "Microsoft YaHei UI"},
        {"a face whose name only begins like YaHei's is none of them", {"Microsoft YaHei Mono"}, "Microsoft YaHei UI"},
    };
    const fs::path folder = vanteo::test::make_temp_dir("vanteo-fonts");
    for (const Row& row : rows) {
        SCOPED_TRACE(row.why);
        // Each row's fonts are gone before the next: a row after one with more faces shows a leak.
        StandInFonts fonts(folder, row.installed);
        EXPECT_EQ(vanteo::chinese_face(), row.face);
        const wxFont status = vanteo::chinese_font(15, wxFONTWEIGHT_BOLD);
        EXPECT_EQ(status.GetFaceName(), row.face);
        EXPECT_EQ(status.GetEncoding(), wxFONTENCODING_CP936);
    }
    fs::remove_all(folder);
}

}  // namespace
