/*
 * Checks how a service answer is read, how its title, cover address and bytes are turned into
 * usable text, and how the service and the cover host are asked over HTTPS. The pure functions are
 * driven mostly by tables and literal pairs whose expected values fix the exact rounding, spelling
 * and error text. The network tests share a pattern: a fixture registers routes on a local server
 * and starts it, the test makes a real request, then compares the result or what the handler
 * recorded. Failures are matched by exception type and by message, so rewording an error breaks
 * tests here.
 */
#include "analysis/answer.h"
#include "analysis/cover.h"
#include "platform/charset.h"
#include "platform/http.h"
#include "expect.h"
#include "test_server.h"

#include <gtest/gtest.h>

#ifdef _WIN32
#define WIN32_LEAN_AND_MEAN
#include <windows.h>
#endif

#include <optional>
#include <string>

namespace {

using vanteo::analysis::Answer;
using vanteo::analysis::preview_size;
using vanteo::analysis::Size;
using vanteo::test::TestServer;

vanteo::http::Context ca() { return {vanteo::test::shared_ca()}; }

// The two flags are independent expectations: has_music() is also asked of answers that did not
// succeed, and must return false there without throwing.
struct AnswerCase {
    const char* why;
    const char* text;
    bool succeeded;
    bool music;
};

// Rows that parse to equivalent JSON can expect different results, because the "null" and music
// markers are looked for in the text and not in the parsed tree. The word "nullable" in a title is
// enough to fail an answer with code 200, and the music marker needs exactly one space after its
// colon. Code, by contrast, is compared as a parsed number, so 200, 200.0 and 2e2 agree.
const AnswerCase kAnswerCases[] = {
    {"code 200 with music", R"({"code": 200, "title": "t", "music": "https://m.example/a.mp3"})", true, true},
    {"200.0 is the number 200", R"({"code": 200.0})", true, false},
    {"2e2 is the number 200", R"({"code": 2e2})", true, false},
    {"the string \"200\" is not", R"({"code": "200"})", false, false},
    {"another code", R"({"code": 201})", false, false},
    {"true is no number", R"({"code": true})", false, false},
    {"a JSON null fails", R"({"code": 200, "music": null})", false, false},
    {"\"null\" inside a title fails too", R"({"code": 200, "title": "nullable"})", false, false},
    {"the marker is case-sensitive", R"({"code": 200, "title": "NULL"})", true, false},
    {"music without a space after the colon is not taken", R"({"code": 200, "music":"https://m.example/a"})", true,
     false},
    {"music with two spaces is not taken", R"({"code": 200, "music":  "https://m.example/a"})", true, false},
};

TEST(AnswerTest, SuccessTestAndMusicMarker) {
    for (const auto& c : kAnswerCases) {
        const Answer answer(c.text);
        EXPECT_EQ(answer.succeeded(), c.succeeded) << c.why;
        EXPECT_EQ(answer.has_music(), c.music) << c.why;
    }
}

TEST(AnswerTest, RefusesWhatIsNotAnAnswer) {
    // No method is called on the object, so the constructor itself has to throw for text that does
    // not parse.
    EXPECT_THROW_MSG(Answer("<html>404</html>"), nlohmann::json::parse_error, "syntax error");
    EXPECT_THROW_MSG(Answer("").succeeded(), nlohmann::json::parse_error, "unexpected end of input");
    // No object, or no "code": a failure, not "解析失败", even with "null" in the text.
    EXPECT_THROW_MSG(Answer("[200]").succeeded(), nlohmann::json::type_error, "cannot use at() with array");
    // This text holds the null marker, so out_of_range instead of a plain false also fixes the
    // order: the lookup of "code" decides before the marker can.
    EXPECT_THROW_MSG(Answer(R"({"cod": null})").succeeded(), nlohmann::json::out_of_range, "key 'code' not found");
}

TEST(AnswerTest, MembersMustBeStrings) {
    // Construction accepts a wrongly typed cover and a missing title. Each accessor checks its own
    // member when called, which lets url() work although cover() and title() throw.
    const Answer answer(R"({"code": 200, "cover": 5, "url": "https://v.example/v.mp4"})");
    EXPECT_EQ(answer.url(), "https://v.example/v.mp4");
    EXPECT_THROW_MSG(answer.cover(), nlohmann::json::type_error, "type must be string, but is number");
    EXPECT_THROW_MSG(answer.title(), nlohmann::json::out_of_range, "key 'title' not found");
}

TEST(AnswerTest, ByteOrderMarkAndDumpOnOneLine) {
    const Answer answer("\xEF\xBB\xBF{\"code\": 200,\n \"title\": \"小猫\"}");
    EXPECT_TRUE(answer.succeeded());
    EXPECT_EQ(answer.dump(), R"({"code":200,"title":"小猫"})");
}

TEST(TitleTest, RemovesTheNineCharacters) {
    using vanteo::analysis::clean_title;
    // Nine separators stand between the ten letters, one of each kind, so a character dropped from
    // the set shows up in the result.
    EXPECT_EQ(clean_title("a|b\\c/d<e>f:g*h?i\"j"), "abcdefghij");
    EXPECT_EQ(clean_title("小猫：好可爱？"), "小猫：好可爱？");   // full-width forms stay
    EXPECT_EQ(clean_title("::??"), "");
    EXPECT_EQ(clean_title(""), "");
}

// The box is 300 at 100 %, 450 at 150 % and 600 at 200 %.
TEST(PreviewSizeTest, LongerSideBecomesTheBoxSide) {
    // The shorter side is divided by the longer, multiplied by the box side and truncated: 720 /
    // 1280 * 300 is 168.75 and gives 168. The division must come first to match these rows, since
    // 11 * 300 / 15 would give 220 where 219 is expected.
    const struct {
        int w, h, side;
        Size scaled;
    } cases[] = {
        {1280, 720, 300, {300, 168}}, {720, 1280, 300, {168, 300}}, {500, 500, 300, {300, 300}},
        {100, 50, 300, {300, 150}},
        {15, 11, 300, {300, 219}},    // 11 / 15 * 300 is 219.99999999999997
        {300, 1, 300, {300, 1}},      {1, 300, 300, {1, 300}},
        {1280, 720, 450, {450, 253}}, {720, 1280, 450, {253, 450}}, {1280, 720, 600, {600, 337}},
        {15, 11, 600, {600, 439}},    // 439.99999999999994
        {301, 1, 450, {450, 1}},      // too flat at 300, not at 450
        {301, 300, 300, {300, 299}},  // a pixel wider is wide: the longer side always fits the box
        {300, 301, 300, {299, 300}},
    };
    for (const auto& c : cases)
        EXPECT_EQ(preview_size(c.w, c.h, c.side), c.scaled) << c.w << "x" << c.h << " in " << c.side;
    // Here the shorter side truncates to zero: 2 / 1000 * 300 is 0.6, and 1 / 301 * 300 is just
    // under 1. Such a picture is refused, not rounded up to one pixel.
    EXPECT_THROW_MSG(preview_size(1000, 2, 300), std::runtime_error, "cover of 1000x2 cannot be scaled");
    EXPECT_THROW_MSG(preview_size(301, 1, 300), std::runtime_error, "cover of 301x1 cannot be scaled");
    EXPECT_THROW_MSG(preview_size(1, 301, 300), std::runtime_error, "cover of 1x301 cannot be scaled");
    EXPECT_THROW_MSG(preview_size(451, 1, 450), std::runtime_error, "cover of 451x1 cannot be scaled");
}

TEST(CoverAddressTest, WebpBecomesJpgEverywhereCaseSensitively) {
    using vanteo::analysis::cover_fetch_address;
    // The replaced text is ".webp" with its dot, wherever it stands, the query included. A bare
    // "webp" is left alone, as the last line shows.
    EXPECT_EQ(cover_fetch_address("https://c.example/a.webp"), "https://c.example/a.jpg");
    EXPECT_EQ(cover_fetch_address("https://c.example/a.webp?f=.webp"), "https://c.example/a.jpg?f=.jpg");
    EXPECT_EQ(cover_fetch_address("https://c.example/a.WEBP"), "https://c.example/a.WEBP");
    EXPECT_EQ(cover_fetch_address("https://c.example/a.webpwebp"), "https://c.example/a.jpgwebp");
}

TEST(CharsetTest, ReadsTheCharsetParameter) {
    using vanteo::charset::from_content_type;
    // The parameter name matches in any case, and the value comes back in lower case without
    // quotes. A missing parameter gives "", which to_utf8() reads as UTF-8.
    EXPECT_EQ(from_content_type("application/json; charset=GBK"), "gbk");
    EXPECT_EQ(from_content_type("text/plain;format=flowed; Charset=\"UTF-8\""), "utf-8");
    EXPECT_EQ(from_content_type("application/json"), "");
}

// One policy on every system: the same names, and an undecodable byte as one U+FFFD.
struct CharsetCase {
    const char* why;
    // A std::string and not a pointer, because the UTF-16 and UTF-32 rows hold NUL bytes; those
    // rows pass their length explicitly.
    std::string bytes;
    const char* charset;
    const char* text;
};

// Literals such as "\xFF" "b" are split because a hex escape would otherwise take the following b
// as another digit. In the surrogate pair row '=' is the byte 3D, so the little-endian units are
// D83D and DE00, which join to U+1F600. In the last row the four bytes form the single unit
// 110000, one past the end of Unicode, and so yield one U+FFFD, not four.
const CharsetCase kCharsets[] = {
    {"GBK", "\xD0\xA1\xC3\xA8", "gbk", "小猫"},
    {"GBK with an undecodable byte", "\xD0\xA1\xFF", "gbk", "小\uFFFD"},
    {"GB2312 is read as GBK", "\xD0\xA1", "gb2312", "小"},
    {"GB18030's two-byte part", "\xD0\xA1\xC3\xA8", "gb18030", "小猫"},
    {"Latin-1", "caf\xE9", "iso-8859-1", "café"},
    {"ASCII has no eighth bit", "a\xE9", "us-ascii", "a\uFFFD"},
    {"no charset is UTF-8, a stray byte U+FFFD", "a\xFF" "b", "", "a\uFFFD" "b"},
    {"a surrogate in UTF-8 is three bad bytes", "a\xED\xA0\x80", "utf-8", "a\uFFFD\uFFFD\uFFFD"},
    {"an unknown name is UTF-8", "\xE5\xB0\x8F", "no-such-charset", "小"},
    {"a name one system knows and the other not is UTF-8 on both", "caf\xE9", "iso-8859-3", "caf\uFFFD"},
    {"UTF-16 with a little-endian mark", std::string("\xFF\xFEx\0", 4), "utf-16", "x"},
    {"UTF-16 with a big-endian mark", std::string("\xFE\xFF\0x", 4), "utf-16", "x"},
    {"UTF-16 without a mark is big-endian", std::string("\0x\0y", 4), "utf-16", "xy"},
    {"a surrogate pair", std::string("=\xD8\0\xDE", 4), "utf-16le", "\U0001F600"},
    {"UTF-16 of odd length", std::string("\0x\0", 3), "utf-16be", "x\uFFFD"},
    {"a lone high surrogate", std::string("\xD8\x3D\0x", 4), "utf-16be", "\uFFFDx"},
    {"a lone low surrogate", std::string("\0\xDE", 2), "utf-16le", "\uFFFD"},
    {"UTF-32", std::string("x\0\0\0", 4), "utf-32le", "x"},
    {"a UCS-4 unit beyond Unicode", std::string("\0\x11\0\0", 4), "ucs-4", "\uFFFD"},
};

TEST(CharsetTest, DecodesByTheResponsesCharset) {
    for (const auto& c : kCharsets)
        EXPECT_EQ(vanteo::charset::to_utf8(c.bytes, c.charset), c.text) << c.why;
}

TEST(CharsetTest, DecodesGb18030FourByteSequences) {
#ifdef _WIN32
    // Wine has no code page 54936 and reads GB18030 as GBK; stock Windows has it.
    if (!IsValidCodePage(54936)) GTEST_SKIP() << "this system has no GB18030 code page (Wine)";
#endif
    // Two sequences back to back: the first decodes to a code point above U+FFFF, which takes two
    // UTF-16 units, the second to one that takes a single unit.
    EXPECT_EQ(vanteo::charset::to_utf8("\x94\x39\xFC\x36\x81\x30\x81\x30", "gb18030"), "\U0001F600\u0080");
}

// The service as a local HTTPS server that records what it was asked.
class ServiceTest : public testing::Test {
protected:
    void SetUp() override {
        // The handler reads body, content_type and status when a request arrives, so a test can
        // change them after SetUp() has started the server.
        server.routes().Get("/video/", [this](const httplib::Request& request, httplib::Response& response) {
            asked_url = request.get_param_value("url");
            param_count = request.params.size();
            response.status = status;
            response.set_content(body, content_type);
        });
        server.start();
    }
    std::string prefix() const { return server.base_url() + "/video/?url="; }

    TestServer server;
    std::string body = R"({"code": 200})";
    std::string content_type = "application/json";
    int status = 200;
    // Filled in by the handler, so it and param_count describe the latest request and mean
    // something only after ask_service() has returned.
    std::string asked_url;
    size_t param_count = 0;
};

TEST_F(ServiceTest, ReceivesTheWholeLinkAsItsUrlParameter) {
    // Each link breaks if it is appended unescaped: "&" would start a second parameter, "+" would
    // be read as a space, "#" would end the query, and "%e4" would arrive already decoded. The
    // parameter count of 1 confirms that "&" stayed inside the value.
    for (const std::string link : {"https://v.example/x?a=1&b=2", "https://v.example/a+b#frag",
                                   "https://v.example/%e4%b8%ad|x"}) {
        vanteo::analysis::ask_service(prefix(), link, ca());
        EXPECT_EQ(asked_url, link);
        EXPECT_EQ(param_count, 1u) << link;
    }
}

TEST_F(ServiceTest, GbkAnswerDecodes) {
    // These title bytes are not valid UTF-8, which the JSON parser rejects, so the answer must be
    // converted by its charset before it is parsed.
    body = "{\"code\": 200, \"title\": \"\xD0\xA1\xC3\xA8\"}";
    content_type = "application/json; charset=gbk";
    EXPECT_EQ(vanteo::analysis::ask_service(prefix(), "https://v.example/a", ca()).title(), "小猫");
}

TEST_F(ServiceTest, StatusIsNotExamined) {
    // The body still says code 200, and that alone decides success. fetch_cover() differs: there a
    // 404 is an error.
    status = 500;
    EXPECT_TRUE(vanteo::analysis::ask_service(prefix(), "https://v.example/a", ca()).succeeded());
}

// A cover host that answers each path by a rule.
class CoverTest : public testing::Test {
protected:
    void SetUp() override {
        auto& r = server.routes();
        r.Get("/c.jpg", [](const httplib::Request&, httplib::Response& res) { res.set_content("JPEG", "image/jpeg"); });
        // The last number counts down to 0, which points to the picture, so a path ending in N
        // costs N + 1 redirects: /redirect/302/1 leads to /redirect/302/0 and then to /c.jpg. The
        // Location is a bare path, which the client must resolve against the current host.
        r.Get(R"(/redirect/(\d+)/(\d+))", [](const httplib::Request& req, httplib::Response& res) {
            const int code = std::stoi(req.matches[1]), left = std::stoi(req.matches[2]);
            res.status = code;
            res.set_header("Location", left > 0 ? "/redirect/" + std::to_string(code) + "/" +
                                                      std::to_string(left - 1)
                                                : std::string("/c.jpg"));
        });
        r.Get("/to-file", [](const httplib::Request&, httplib::Response& res) {
            res.status = 302;
            res.set_header("Location", "file:///etc/passwd");
        });
        r.Get("/missing", [](const httplib::Request&, httplib::Response& res) { res.status = 404; });
        r.Get("/headers", [](const httplib::Request& req, httplib::Response& res) {
            const bool plain = !req.has_header("User-Agent") && !req.has_header("Accept-Encoding");
            res.set_content(plain ? "plain" : "not plain", "image/jpeg");
        });
        server.start();
    }
    // The path is joined on without any escaping, so a test controls exactly which characters
    // fetch_cover() sees.
    std::string fetch(const std::string& path) {
        return vanteo::analysis::fetch_cover(server.base_url() + path, ca());
    }
    TestServer server;
};

TEST_F(CoverTest, FetchesTheRewrittenAddress) {
    // The server has no route for /c.webp, so getting the picture proves that the address was
    // rewritten before the request.
    EXPECT_EQ(fetch("/c.webp"), "JPEG");
    EXPECT_THROW_MSG(fetch("/c.WEBP"), vanteo::http::Error, "status 404");   // fetched unchanged: not found
}

TEST_F(CoverTest, FollowsOnlyTheFourRedirectsTenTimesAtMost) {
    for (const char* code : {"301", "302", "303", "307"}) {
        // Ending in 9 makes ten redirects, the most that are followed; ending in 10 needs an
        // eleventh.
        EXPECT_EQ(fetch(std::string("/redirect/") + code + "/9"), "JPEG") << code;
        EXPECT_THROW_MSG(fetch(std::string("/redirect/") + code + "/10"), vanteo::http::Error, "more than 10 redirects");
    }
    // Both replies carry a Location that leads to the picture, so it is the status code that stops
    // the client, not a lack of somewhere to go.
    EXPECT_THROW_MSG(fetch("/redirect/308/0"), vanteo::http::Error, "status 308");
    EXPECT_THROW_MSG(fetch("/redirect/300/0"), vanteo::http::Error, "status 300");
    EXPECT_THROW_MSG(fetch("/to-file"), vanteo::http::Error, "not http or https");
    EXPECT_THROW_MSG(fetch("/missing"), vanteo::http::Error, "status 404");
}

TEST_F(CoverTest, AddressIsTakenAsWritten) {
    for (const char* path : {"/c .jpg", "/c.jpg\t", "/小猫.jpg"})
        EXPECT_THROW_MSG(fetch(path), vanteo::http::Error, "a space, a control or a non-ASCII character");
    // Called directly, since fetch() would put the server's https address in front.
    for (const char* address : {"ftp://127.0.0.1/c.jpg", "file:///etc/passwd"})
        EXPECT_THROW_MSG(vanteo::analysis::fetch_cover(address, ca()), vanteo::http::Error, "only http and https");
    EXPECT_EQ(fetch("/headers"), "plain");   // no header or encoding of our own
}

}  // namespace

namespace {

TEST(HostileAnswerTest, DeepNestingIsRefusedNotACrash) {
    // Dumping, copying or comparing a tree this deep recurses once per level.
    const size_t depth = 1'000'000;
    // The brackets balance, so the text is well-formed JSON and depth is the only ground for
    // refusing it.
    const std::string deep = std::string(depth, '[') + std::string(depth, ']');
    EXPECT_THROW_MSG(Answer(deep).dump(), std::runtime_error, "nested deeper than 512 levels");
    // The same nesting below an object member, so the limit has to hold inside an otherwise
    // ordinary answer too.
    const std::string object = "{\"code\": 200, \"x\": " + deep + "}";
    EXPECT_THROW_MSG(Answer(object).dump(), std::runtime_error, "nested deeper than 512 levels");
    // The limit itself, counted as the parser counts, from 0 at the outermost value: 512 levels
    // inside it are read, one more is refused.
    const std::string fine = std::string(513, '[') + std::string(513, ']');
    EXPECT_EQ(Answer(fine).dump(), fine);
    EXPECT_THROW_MSG(Answer("[" + fine + "]"), std::runtime_error, "nested deeper than 512 levels");
}

}  // namespace
