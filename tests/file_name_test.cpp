/*
 * Checks how file_name_for joins a title and an extension into one file name under POSIX or
 * Windows rules. A table of titles runs through a parameterised test that compares the whole name,
 * extension included. Separate tests then cover what a single row cannot show: different
 * extensions for one title must share a stem, and an extension too long by itself is refused. The
 * expected lengths count bytes under POSIX and UTF-16 units under Windows, with 255 as the limit
 * in both.
 */
#include "download/file_name.h"
#include "expect.h"
#include "text.h"

#include <gtest/gtest.h>

#include <ostream>
#include <stdexcept>
#include <string>

namespace vanteo {
namespace {

using test::times;

struct NameCase {
    std::string title;
    NameRules rules;
    std::string expected;  // with ".mp4"
    const char* why;
};

// These strings stand before kNames because its rows are built from them: globals in one source
// file are initialised in order, so a later definition would be used before it was constructed.
const std::string kSmile = "\U0001F600";  // 4 bytes of UTF-8, 2 UTF-16 units
const std::string kVideo = "视";           // 3 bytes of UTF-8, 1 UTF-16 unit

// Literals such as "b\x7f" "c" are split because a hex escape takes in every hex digit that
// follows. The limit rows leave 255 - 4 = 251 for the title. Under POSIX 62 smiles give 62 × 4 + 4
// = 252 bytes, and a 63rd would give 256. Under Windows 250 letters, a smile and the extension
// need 250 + 2 + 4 = 256 units, so the whole smile goes. The escaped name fills the limit exactly:
// 5 for "_con.", 246 for the rest and 4 for the extension.
const NameCase kNames[] = {
    {"猫和老鼠 第1集", NameRules::posix, "猫和老鼠 第1集.mp4", "an ordinary title is kept"},
    {"", NameRules::posix, ".mp4", "an empty title still names the kind"},
    {"", NameRules::windows, ".mp4", "an empty title still names the kind"},
    {"第一行\r\n第二行\t\x7f", NameRules::posix, "第一行第二行.mp4", "line breaks, tabs and DEL are dropped"},
    {"a\x1f" "b\x7f" "c", NameRules::posix, "abc.mp4", "U+001F and DEL, the ends of the control characters"},
    {"a\x1f" "b\x7f" "c", NameRules::windows, "abc.mp4", "the same ends under Windows' rules"},
    {"a b~c", NameRules::windows, "a b~c.mp4", "the characters beside those ends stay: space and ~"},
    {std::string("a\0b", 3), NameRules::windows, "ab.mp4", "NUL ends a name in every system call"},
    {"AC/DC", NameRules::posix, "ACDC.mp4", "a slash would name a folder"},
    {"a:b\\c", NameRules::posix, "a:b\\c.mp4", "POSIX names may hold what Windows refuses"},
    {"a<b>c:d\"e/f\\g|h?i*j", NameRules::windows, "abcdefghij.mp4", "the nine characters Windows refuses"},
    {"a\xff" "b", NameRules::posix, "a\xEF\xBF\xBD" "b.mp4", "a stray byte becomes U+FFFD"},
    {"a\xe8\xa7", NameRules::posix, "a\xEF\xBF\xBD\xEF\xBF\xBD.mp4", "a sequence cut short at the end"},
    {"\xc0\xaf", NameRules::posix, "\xEF\xBF\xBD\xEF\xBF\xBD.mp4", "an overlong slash is no slash"},

    // Length limits, with the cut at a character boundary.
    {std::string(300, 'a'), NameRules::posix, std::string(251, 'a') + ".mp4", "255 bytes in all"},
    {std::string(251, 'a'), NameRules::posix, std::string(251, 'a') + ".mp4", "exactly at the limit"},
    {times(100, kVideo), NameRules::posix, times(83, kVideo) + ".mp4", "83 × 3 bytes + 4 fit, 84 do not"},
    {times(300, kVideo), NameRules::windows, times(251, kVideo) + ".mp4", "Windows counts UTF-16 units"},
    {times(64, kSmile), NameRules::posix, times(62, kSmile) + ".mp4", "4-byte characters under POSIX"},
    {times(64, kSmile), NameRules::windows, times(64, kSmile) + ".mp4", "the same title fits in UTF-16"},
    {std::string(250, 'a') + kSmile, NameRules::windows, std::string(250, 'a') + ".mp4",
     "a surrogate pair is not split"},

    // Windows' device names, whatever follows the first dot.
    {"con", NameRules::windows, "_con.mp4", "CON opens the console"},
    {"CoN.txt", NameRules::windows, "_CoN.txt.mp4", "the device name stands before the first dot"},
    {"nul ", NameRules::windows, "_nul .mp4", "spaces before the dot do not hide it"},
    {"COM1", NameRules::windows, "_COM1.mp4", "COM1-COM9"},
    {"lpt9", NameRules::windows, "_lpt9.mp4", "LPT1-LPT9"},
    {"COM\u00B9", NameRules::windows, "_COM\u00B9.mp4", "superscript digits count as digits"},
    {"COM10", NameRules::windows, "COM10.mp4", "only one digit makes a device"},
    {"console", NameRules::windows, "console.mp4", "a longer word is no device"},
    {"aux.", NameRules::posix, "aux..mp4", "POSIX has no devices among names"},
    {"con." + std::string(300, 'x'), NameRules::windows, "_con." + std::string(246, 'x') + ".mp4",
     "the escape is counted in the limit"},

    // Windows drops a dot or space only at the very end of a name, and the extension comes after.
    {"end.", NameRules::windows, "end..mp4", "a dot at the title's end stays"},
    {"end ", NameRules::windows, "end .mp4", "a space at the title's end stays"},
    {std::string(250, 'a') + "." + std::string(10, 'b'), NameRules::windows, std::string(250, 'a') + "..mp4",
     "a dot that the cut leaves last stays"},
};

// GoogleTest finds this by argument-dependent lookup, so it must stay in the namespace of
// NameCase. Without it a failing row would be printed as raw bytes.
void PrintTo(const NameCase& c, std::ostream* out) { *out << c.why; }

class FileName : public ::testing::TestWithParam<NameCase> {};

TEST_P(FileName, MakesNamesTheFileSystemAccepts) {
    const NameCase& c = GetParam();
    EXPECT_EQ(file_name_for(c.title, ".mp4", c.rules), c.expected) << c.why;
}

// Test names must be unique and may hold only letters, digits and underscores, so the sentence in
// why cannot serve. The index makes each one unique: the third row becomes Windows2. Inserting a
// row therefore renames those after it.
INSTANTIATE_TEST_SUITE_P(Titles, FileName, ::testing::ValuesIn(kNames),
                         [](const ::testing::TestParamInfo<NameCase>& row) {
                             return std::string(row.param.rules == NameRules::posix ? "Posix" : "Windows") +
                                    std::to_string(row.index);
                         });

TEST(FileNameFor, KindsOfOneTitleShareTheStem) {
    // Long enough to be cut under both rules, to 83 characters under POSIX and 251 under Windows,
    // so the "con." at the end never reaches the stem.
    const std::string title = times(300, kVideo) + "con.";
    for (const NameRules rules : {NameRules::posix, NameRules::windows}) {
        const std::string video = file_name_for(title, ".mp4", rules);
        // Drops the 4 bytes of ".mp4". The other extensions are also 4 long, so they leave the
        // title the same room and the cut falls at the same place.
        const std::string stem = video.substr(0, video.size() - 4);
        EXPECT_EQ(file_name_for(title, ".png", rules), stem + ".png");
        EXPECT_EQ(file_name_for(title, ".mp3", rules), stem + ".mp3");
    }
}

TEST(FileNameFor, RefusesAnExtensionThatCannotFit) {
    // The dot and 255 letters make 256 bytes, one over the limit even with no title at all.
    EXPECT_THROW_MSG(file_name_for("t", "." + std::string(255, 'e'), NameRules::posix), std::invalid_argument,
                     "extension too long");
    // Here the extension takes all 255 bytes, which is still accepted: no room is left for the
    // title, so "t" disappears and the name is the extension alone.
    EXPECT_EQ(file_name_for("t", "." + std::string(254, 'e'), NameRules::posix), "." + std::string(254, 'e'));
}

}  // namespace
}  // namespace vanteo
