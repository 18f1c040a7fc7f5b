// Analyses that fail, or that a hostile service answers, through the whole window: what each leaves
// behind, after a first analysis that succeeded, and that the window goes on working.
#include "analysis/result.h"
#include "app/frame.h"
#include "download/file_name.h"
#include "platform/self.h"
#include "gui_support.h"
#include "test_server.h"
#include "text.h"

#include <gtest/gtest.h>
#include <wx/app.h>
#include <wx/image.h>
#include <wx/mstream.h>

#include <atomic>
#include <cctype>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <ostream>
#include <string>

namespace {

namespace fs = std::filesystem;
using namespace std::string_literals;
using vanteo::test::TestServer;
using vanteo::test::picture;
using vanteo::test::press;
using vanteo::test::read_file;
using vanteo::test::times;
using vanteo::test::utf8;

std::string replace_all(std::string text, const std::string& from, const std::string& to) {
    for (size_t at = 0; (at = text.find(from, at)) != std::string::npos; at += to.size())
        text.replace(at, from.size(), to);
    return text;
}

// "{base}" in the texts below stands for the local server's address.
const std::string kOldCover = "{base}/cover/500x500.png", kNewCover = "{base}/cover/100x50.png";
const std::string kOldVideo = "{base}/media/old.mp4", kNewVideo = "{base}/media/new.mp4";
const std::string kOldMusic = "{base}/media/old.mp3", kNewMusic = "{base}/media/new.mp3";

std::string quoted(const std::string& text) { return '"' + text + '"'; }

// A service answer; each member is JSON as it stands in the text.
std::string answer(const std::string& cover = quoted(kNewCover), const std::string& url = quoted(kNewVideo),
                   const std::string& title = quoted("new"), const std::string& rest = R"(, "music": )" +
                                                                                          quoted(kNewMusic)) {
    return R"({"code": 200, "cover": )" + cover + R"(, "url": )" + url + R"(, "title": )" + title + rest + "}";
}
// Rows that save a file give their answers a title of their own, so that rows running side by side
// never share a file name beside the test program.
std::string with_url(const std::string& url, const std::string& title = "new") {
    return answer(quoted(kNewCover), url, quoted(title));
}
std::string with_title(const std::string& title) { return answer(quoted(kNewCover), quoted(kNewVideo), title); }
std::string with_music(const std::string& rest, const std::string& title = "new") {
    return answer(quoted(kNewCover), quoted(kNewVideo), quoted(title), rest);
}

// The text in UCS-4, big-endian, with "{beyond}" as U+110000, past the last code point of Unicode.
std::string in_ucs4(const std::string& ascii) {
    static const std::string kBeyond = "{beyond}";
    std::string out;
    for (size_t at = 0; at < ascii.size(); ++at) {
        if (ascii.compare(at, kBeyond.size(), kBeyond) == 0) {
            out += "\x00\x11\x00\x00"s;
            at += kBeyond.size() - 1;
        } else {
            out += "\x00\x00\x00"s + ascii[at];
        }
    }
    return out;
}

// The service's reply to the second analysis.
struct Reply {
    using Encoding = std::string (*)(const std::string&);
    Reply(std::string text = {}, std::string type = "application/json", std::size_t pad = 0, bool streams = false,
          Encoding encoding = nullptr)
        : body(std::move(text)), content_type(std::move(type)), padding(pad), endless(streams), encode(encoding) {}
    /// No service at all: the server is gone before the analysis.
    static Reply none() {
        Reply reply;
        reply.absent = true;
        return reply;
    }
    std::string body;
    std::string content_type;
    std::size_t padding;   // a member of this many bytes added to the body
    bool endless;          // a body that streams without end instead
    Encoding encode;       // applied to the body last; nullptr: sent as UTF-8
    bool absent = false;
};

// What the second analysis leaves behind.
struct Left {
    const char* status;
    bool new_preview;
    std::string cover, video, title, music;
    const char* cause;   // in the report of the step that failed; nullptr: no step failed
};

Left unchanged(const char* cause) { return {"正在解析~", false, kOldCover, kOldVideo, "old", kOldMusic, cause}; }

// The answer failed the success test: "解析失败", and nothing else changes.
Left analysis_failed() { return {"解析失败", false, kOldCover, kOldVideo, "old", kOldMusic, nullptr}; }

// The first steps succeeded: the new preview and cover stay, and what the row names is new.
Left ended_after(const char* cause, std::string video, std::string title = "old") {
    return {"正在解析~", true, kNewCover, std::move(video), std::move(title), kOldMusic, cause};
}

Left analysed_with(std::string title, std::string video = kNewVideo, std::string music = kNewMusic) {
    return {"解析完成", true, kNewCover, std::move(video), std::move(title), std::move(music), nullptr};
}

// A press of a download button after the second analysis.
struct Save {
    Save(const char* pressed = nullptr, std::string name = {}, std::string bytes = {})
        : button(pressed), file(std::move(name)), contents(std::move(bytes)) {}
    const char* button;    // "an2", "an3", "an4"; nullptr: none
    std::string file;      // the file it makes beside the program; empty: refused
    std::string contents;
};

constexpr const char* kShareText = "复制打开抖音 https://v.example/AbC12/ 看看";

struct Row {
    Row(const char* reason, Reply answer, Left state, Save pressed = {}, const char* pasted = kShareText)
        : why(reason), reply(std::move(answer)), left(std::move(state)), save(std::move(pressed)), text(pasted) {}
    const char* why;
    Reply reply;
    Left left;
    Save save;
    const char* text;   // pasted into the link box
};

void PrintTo(const Row& row, std::ostream* out) { *out << row.why; }

const std::string kLongTitle = times(10000, "长");

const Row kRows[] = {
    // Failures of the design's steps, in their order.
    {"no link in the text", {answer()}, {"解析完成", false, kOldCover, kOldVideo, "old", kOldMusic, nullptr}, {},
     "没有链接"},
    {"no service", Reply::none(), unchanged("connect to")},
    {"not JSON: an answer cut off", {R"({"code": 200, "cover": ")" + kNewCover + R"(", "url": )"},
     unchanged("parse_error")},
    {"a JSON array around a good answer", {"[" + answer() + "]"}, unchanged("type_error")},
    {"64 MiB answer", {answer(), "application/json", std::size_t{64} << 20}, unchanged("larger than")},
    {"an answer that streams for ever", {"", "application/octet-stream", 0, true}, unchanged("larger than")},
    // No "code" is a failure, not "解析失败", though "null" stands in the text.
    {"code missing, null elsewhere", {R"({"music": null})"}, unchanged("out_of_range")},
    {"code as a string", {replace_all(answer(), R"("code": 200)", R"("code": "200")")}, analysis_failed()},
    {"null inside the title", {with_title(quoted("nullable"))}, analysis_failed()},
    {"cover a number", {answer("5")}, unchanged("type_error")},
    {"cover not a picture", {answer(quoted("{base}/cover/text.png"))}, unchanged("not a picture")},
    {"cover too flat to show", {answer(quoted("{base}/cover/1000x2.png"))}, unchanged("cannot be scaled")},
    {"cover not found", {answer(quoted("{base}/cover/missing.png"))}, unchanged("status 404")},
    {"url missing", {R"({"code": 200, "cover": )" + quoted(kNewCover) + "}"}, ended_after("out_of_range", kOldVideo)},
    {"url an array", {with_url("[1]")}, ended_after("type_error", kOldVideo)},
    {"title missing", {R"({"code": 200, "cover": )" + quoted(kNewCover) + R"(, "url": )" + quoted(kNewVideo) + "}"},
     ended_after("out_of_range", kNewVideo)},
    {"title an object", {with_title("{}")}, ended_after("type_error", kNewVideo)},
    {"music marker without a music member", {with_music(R"(, "x": {"music": "m"})")},
     ended_after("out_of_range", kNewVideo, "new")},
    {"music a number, its marker elsewhere", {with_music(R"(, "music": 5, "x": {"music": "m"})")},
     ended_after("type_error", kNewVideo, "new")},

    // What a hostile service may send.
    {"invalid UTF-8 in the title becomes U+FFFD", {with_title(quoted("\xFF" "bad\xC0\xAF"))},
     analysed_with("\uFFFD" "bad\uFFFD\uFFFD"), {"an3", "\uFFFD" "bad\uFFFD\uFFFD.mp4", "bytes of new.mp4"}},
    {"GBK answer", {with_title(quoted("\xD0\xA1\xC3\xA8")), "application/json; charset=gbk"}, analysed_with("小猫")},
    // A code point past U+10FFFF is one unit that is no character.
    {"UCS-4 answer with a code point beyond Unicode",
     {with_title(quoted("cat{beyond}")), "application/json; charset=ucs-4", 0, false, in_ucs4},
     analysed_with("cat\uFFFD")},
    {"byte-order mark", {"\xEF\xBB\xBF" + answer()}, analysed_with("new")},
    // Only the nine are taken from the title; the name drops the control characters.
    {"title with NUL, line breaks and a tab", {with_title(R"("第一\u0000行\r\n第二行\t末")")},
     analysed_with("第一\0行\r\n第二行\t末"s), {"an3", "第一行第二行末.mp4", "bytes of new.mp4"}},
    {"title of 10,000 characters", {with_title(quoted(kLongTitle))}, analysed_with(kLongTitle),
     {"an3", times(vanteo::native_rules() == vanteo::NameRules::posix ? 83 : 251, "长") + ".mp4", "bytes of new.mp4"}},

    // The cover is fetched at once, strictly: only http and https, as written.
    {"cover file://", {answer(quoted("file:///etc/passwd"))}, unchanged("only http and https")},
    {"cover ftp://", {answer(quoted("ftp://127.0.0.1:9/c.png"))}, unchanged("only http and https")},
    {"cover data:", {answer(quoted("data:image/png;base64,iVBORw0KGgo="))}, unchanged("only http and https")},
    {"cover javascript:", {answer(quoted("javascript:alert(1)"))}, unchanged("only http and https")},
    {"cover with a space", {answer(quoted("{base}/cover/100x50 .png"))}, unchanged("holds a space")},
    {"cover redirected to file://", {answer(quoted("{base}/to-file"))}, unchanged("not http or https")},
    {"cover redirected to ftp://", {answer(quoted("{base}/to-ftp"))}, unchanged("not http or https")},
    {"cover in a redirect loop", {answer(quoted("{base}/loop"))}, unchanged("more than 10 redirects")},

    // The video and music addresses are taken as they are; their downloads refuse what is not the web.
    {"url file://", {with_url(quoted("file:///etc/passwd"), "file-url")},
     analysed_with("file-url", "file:///etc/passwd"), {"an3"}},
    {"url ftp://", {with_url(quoted("ftp://127.0.0.1:9/v.mp4"), "ftp-url")},
     analysed_with("ftp-url", "ftp://127.0.0.1:9/v.mp4"), {"an3"}},
    {"music data:", {with_music(R"(, "music": "data:audio/mpeg,x")", "data-music")},
     analysed_with("data-music", kNewVideo, "data:audio/mpeg,x"), {"an4"}},
    {"music javascript:", {with_music(R"x(, "music": "javascript:alert(1)")x", "script-music")},
     analysed_with("script-music", kNewVideo, "javascript:alert(1)"), {"an4"}},
    // A download is an ordinary request: the space goes out as %20.
    {"url with a space", {with_url(quoted("{base}/media/new clip.mp4"), "spaced-url")},
     analysed_with("spaced-url", "{base}/media/new clip.mp4"), {"an3", "spaced-url.mp4", "bytes of new clip.mp4"}},
    {"url with a leading space", {with_url(quoted(" " + kNewVideo), "leading-space-url")},
     analysed_with("leading-space-url", " " + kNewVideo), {"an3"}},
};

// The service, the cover host and the media host on one local HTTPS server.
class AnalysisRowTest : public testing::TestWithParam<Row> {
public:
    void SetUp() override {
        auto& r = server.routes();
        r.Get("/video/", [this](const httplib::Request&, httplib::Response& res) { serve(res); });
        r.Get(R"(/cover/(\d+)x(\d+)\.png)", [](const httplib::Request& req, httplib::Response& res) {
            res.set_content(picture(std::stoi(req.matches[1]), std::stoi(req.matches[2])), "image/png");
        });
        r.Get("/cover/text.png", [](const httplib::Request&, httplib::Response& res) {
            res.set_content("not a picture", "image/png");
        });
        r.Get("/to-file", [](const httplib::Request&, httplib::Response& res) {
            res.set_redirect("file:///etc/passwd");
        });
        r.Get("/to-ftp", [](const httplib::Request&, httplib::Response& res) {
            res.set_redirect("ftp://127.0.0.1:9/c");
        });
        r.Get("/loop", [](const httplib::Request&, httplib::Response& res) { res.set_redirect("/loop"); });
        r.Get(R"(/media/(.+))", [](const httplib::Request& req, httplib::Response& res) {
            res.set_content("bytes of " + req.matches[1].str(), "application/octet-stream");
        });
        server.start();
        frame = new Frame({server.base_url() + "/video/?url=", "", vanteo::test::shared_ca()});
        vanteo::res_cover = vanteo::res_video = vanteo::res_music = vanteo::res_title = "";
    }

    void TearDown() override {
        frame->Destroy();
        wxTheApp->ProcessIdle();
        server.stop();
    }

    std::string expand(const std::string& text) const { return replace_all(text, "{base}", server.base_url()); }

    void serve(httplib::Response& res) {
        if (!reply.endless) {
            std::string body = expand(reply.body);
            if (reply.padding) body.insert(body.rfind('}'), R"(, "pad": ")" + std::string(reply.padding, 'p') + '"');
            if (reply.encode) body = reply.encode(body);
            res.set_content(body, reply.content_type);
            return;
        }
        res.set_chunked_content_provider(reply.content_type, [this](size_t, httplib::DataSink& sink) {
            // Bounded, so that a client that never hangs up still ends the test.
            static const std::string chunk(1 << 20, ' ');
            if (streamed >= kStreamBound) return false;
            streamed += chunk.size();
            return sink.write(chunk.data(), chunk.size());
        });
    }

    void analyse(const char* text = kShareText) {
        frame->bjk1->SetValue(wxString::FromUTF8(text));
        testing::internal::CaptureStdout();   // the dump of a large answer
        press(frame->an1);
        testing::internal::GetCapturedStdout();
    }
    std::string status() const { return utf8(frame->bq2->GetLabel()); }

    static constexpr std::size_t kStreamBound = std::size_t{1} << 30;
    TestServer server;
    Frame* frame = nullptr;
    Reply reply;
    std::atomic<std::size_t> streamed{0};
};

TEST_P(AnalysisRowTest, LeavesASoundStateAndAWorkingWindow) {
    const Row& row = GetParam();
    reply.body = answer(quoted(kOldCover), quoted(kOldVideo), quoted("old"), R"(, "music": )" + quoted(kOldMusic));
    analyse();
    ASSERT_EQ(status(), "解析完成");

    reply = row.reply;
    if (reply.absent) server.stop();
    testing::internal::CaptureStderr();
    analyse(row.text);
    const std::string report = testing::internal::GetCapturedStderr();

    const Left& left = row.left;
    EXPECT_EQ(status(), left.status);
    EXPECT_EQ(frame->tpk1->GetSize(), left.new_preview ? wxSize(300, 150) : wxSize(300, 300));
    EXPECT_EQ(vanteo::res_cover, expand(left.cover));
    EXPECT_EQ(vanteo::res_video, expand(left.video));
    EXPECT_EQ(vanteo::res_title, left.title);
    EXPECT_EQ(vanteo::res_music, expand(left.music));
    EXPECT_TRUE(frame->an2->IsEnabled());
    EXPECT_TRUE(frame->an3->IsEnabled());
    // Every row's answer names music or leaves the button as the first analysis did.
    EXPECT_TRUE(frame->an4->IsEnabled());
    if (left.cause)
        EXPECT_NE(report.find(left.cause), std::string::npos) << report;
    else
        EXPECT_EQ(report, "");
    if (row.reply.endless) {
        EXPECT_LT(streamed, kStreamBound / 4) << "the client kept reading an endless answer";
    }

    if (row.save.button) {
        wxButton* button = row.save.button == "an2"s ? frame->an2 : row.save.button == "an3"s ? frame->an3 : frame->an4;
        const std::string extension = button == frame->an2 ? ".png" : button == frame->an3 ? ".mp4" : ".mp3";
        const std::string name = vanteo::file_name_for(vanteo::res_title, extension, vanteo::native_rules());
        const fs::path expected = vanteo::platform::program_folder() / fs::u8path(name);
        fs::remove(expected);
        testing::internal::CaptureStdout();
        testing::internal::CaptureStderr();
        press(button);
        testing::internal::GetCapturedStdout();
        const std::string save_report = testing::internal::GetCapturedStderr();
        if (row.save.file.empty()) {
            EXPECT_EQ(status(), "正在下载");
            EXPECT_NE(save_report.find("only http and https"), std::string::npos) << save_report;
            EXPECT_FALSE(fs::exists(expected));
        } else {
            EXPECT_EQ(status(), "下载完成") << save_report;
            EXPECT_EQ(expected.filename().u8string(), row.save.file);
            EXPECT_EQ(read_file(expected), row.save.contents);
        }
        fs::remove(expected);
    }

    // The window goes on working; with the server gone there is nothing more to ask.
    if (row.reply.absent) return;
    reply = Reply{answer()};
    analyse();
    EXPECT_EQ(status(), "解析完成");
    EXPECT_EQ(frame->tpk1->GetSize(), wxSize(300, 150));
    EXPECT_EQ(vanteo::res_title, "new");
}

INSTANTIATE_TEST_SUITE_P(Rows, AnalysisRowTest, testing::ValuesIn(kRows),
                         [](const testing::TestParamInfo<Row>& row) {
                             std::string name;
                             for (const char* c = row.param.why; *c; ++c)
                                 name += std::isalnum(static_cast<unsigned char>(*c)) ? *c : '_';
                             return name;
                         });

}  // namespace
