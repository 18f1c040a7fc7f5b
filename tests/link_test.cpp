/*
 * Checks what extract_link picks out of pasted text. Each table row pairs a text with the link
 * expected from it, or with nullopt where no link should be found, and one parameterized test runs
 * over the rows. Two separate tests cover what a table shows poorly: the characters a link may end
 * with, tried one by one, and inputs of millions of characters.
 */
#include "analysis/link.h"

#include <gtest/gtest.h>

#include <optional>
#include <ostream>
#include <string>
#include <string_view>

namespace {

using vanteo::analysis::extract_link;

struct LinkCase {
    const char* why;
    std::string text;
    // Holds nullopt when the text must yield no link. That differs from an empty string, which
    // would not compare equal to it.
    std::optional<std::string> link;
};

const LinkCase kLinkCases[] = {
    {"Chinese on both sides", "7.43 复制打开抖音，看看【小猫的作品】 https://v.example/AbC12/ 好可爱~~",
     "https://v.example/AbC12/"},
    {"a full stop after the address is not part of it", "看这个 https://v.example/AbC12/.",
     "https://v.example/AbC12/"},
    {"a trailing run of ?!:,.; is given back", "https://v.example/x?!:,.;", "https://v.example/x"},
    {"the first of two links", "a http://one.example/1 b https://two.example/2", "http://one.example/1"},
    {"a comma without a space joins two links", "https://a.example/1,https://b.example/2",
     "https://a.example/1,https://b.example/2"},
    {"a full-width comma ends the link", "https://a.example/1，https://b.example/2", "https://a.example/1"},
    {"a scheme in capitals is no link", "HTTPS://v.example/AbC12/", std::nullopt},
    {"no address at all", "复制此链接，打开抖音搜索，直接观看视频！", std::nullopt},
    {"the empty text", "", std::nullopt},
    {"at least two characters after the scheme", "https://a", std::nullopt},
    {"two characters are enough", "https://ab", "https://ab"},
    {"a too-short address does not hide a later one", "https://a https://v.example/ok", "https://v.example/ok"},
    {"no word boundary needed before the scheme", "xxhttps://v.example/a", "https://v.example/a"},
    {"query and fragment characters belong to the link", "see https://v.example/x?a=1&b=2#top!",
     "https://v.example/x?a=1&b=2#top"},
    {"white space ends the link", "https://v.example/a b", "https://v.example/a"},
    {"a quote ends the link", "\"https://v.example/a\"", "https://v.example/a"},
    {"a non-ASCII letter ends the link", "https://v.example/aé", "https://v.example/a"},
    {"ftp is not a web address", "ftp://files.example/a", std::nullopt},
};

// GoogleTest finds this by argument-dependent lookup, so it must stay in the namespace of
// LinkCase. It makes a failure show the reason instead of a dump of the struct's bytes.
void PrintTo(const LinkCase& c, std::ostream* out) { *out << c.why; }

class LinkExtraction : public testing::TestWithParam<LinkCase> {};

TEST_P(LinkExtraction, TakesTheFirstAddress) {
    EXPECT_EQ(extract_link(GetParam().text), GetParam().link) << GetParam().why;
}

// No name generator is given, so cases are named by their index from 0, and inserting a row
// renumbers those after it.
INSTANTIATE_TEST_SUITE_P(Texts, LinkExtraction, testing::ValuesIn(kLinkCases));

// The last character's class, character by character: the first class without ?!:,.; (the ends of
// the letter and digit ranges stand for their ranges), so an address that ends with an empty query
// value keeps its "=".
TEST(LinkExtractionLastCharacter, EveryCharacterOfTheLastClassEndsALink) {
    // The string_view leaves out the literal's terminating NUL, which a loop over the bare literal
    // would also visit.
    for (const char last : std::string_view("AZaz09-+&@#/%=~_|")) {
        const std::string link = std::string("https://v.example/x") + last;
        EXPECT_EQ(extract_link("看 " + link + " 好"), link) << "ending with " << last;
    }
}

TEST(LinkExtractionAtScale, LongRunsDoNotExhaustTheStack) {
    // A recursive matcher overflows on runs like these; the paste box holds far more.
    const std::string run(4 << 20, 'a');
    // The run is 4194304 characters long. The three dots are given back, so the scheme and the
    // whole run must remain.
    EXPECT_EQ(extract_link("https://" + run + "..."), "https://" + run);
    // Dots may stand inside a link but not end one, so giving back 1048576 of them leaves nothing
    // after the scheme and no link.
    EXPECT_EQ(extract_link("https://" + std::string(1 << 20, '.')), std::nullopt);
}

}  // namespace
