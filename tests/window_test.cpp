#include "analysis/result.h"
#include "app/frame.h"
#include "platform/self.h"
#include "groups.h"
#include "gui_support.h"
#include "screen.h"
#include "test_server.h"
#include "user_input.h"

#include <gtest/gtest.h>
#include <wx/app.h>
#include <wx/button.h>
#include <wx/panel.h>
#include <wx/statbmp.h>
#include <wx/stattext.h>
#include <wx/textctrl.h>
#include <wx/dcclient.h>
#include <wx/evtloop.h>
#include <wx/image.h>
#include <wx/mstream.h>
#include <wx/uiaction.h>
#include <wx/utils.h>

#ifdef __WXMSW__
#include "gui_stand_in.h"

#include <oleacc.h>
#else
#include <gdk/gdk.h>
#endif

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <future>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace {

using vanteo::test::TestServer;
using vanteo::test::picture;
using vanteo::test::press;
using vanteo::test::read_file;
using vanteo::test::utf8;

using vanteo::test::focus_in;
using vanteo::test::settle_until;
using vanteo::test::Window;

TEST(WindowTest, StartsAsTheLayoutTableGivesIt) {
    // The test presses no button, so no link is analysed and this address needs no server behind
    // it.
    Window window("https://127.0.0.1:9/video/?url=");
    Frame& f = *window.frame;
    EXPECT_EQ(utf8(f.GetTitle()), "Vanteo！");
    EXPECT_EQ(f.GetName(), "frame");
    EXPECT_EQ(f.GetWindowStyleFlag(), 541072384);
    EXPECT_EQ(f.GetSize(), wxSize(460, 415));
    ASSERT_FALSE(f.GetIcons().IsEmpty());
    EXPECT_TRUE(f.GetIcons().GetIconByIndex(0).IsOk());
    // This count has to be taken before the comparison panel below is added, since that panel
    // becomes a second child of the frame.
    ASSERT_EQ(f.GetChildren().size(), 1u);
    EXPECT_EQ(f.GetChildren().front(), f.qdck);

    // The kinds of control, each made here with a row's style beside the window's own, so that the
    // flags the toolkit adds for the kind are compared too.
    enum class Kind { bitmap, label, text, button };
    // One row per child of the panel, in creation order, because the loop below walks the rows and
    // the panel's children in step. Positions are relative to the panel. The style holds just the
    // flags asked for at creation, not those the toolkit adds.
    const struct Row {
        wxWindow* control;
        Kind kind;
        wxPoint position;
        wxSize size;
        const char* text;
        const char* name;
        long style;
        bool enabled;
    } rows[] = {
        {f.tpk1, Kind::bitmap, {15, 60}, {300, 300}, "", "staticBitmap", 0, true},
        {f.bq2, Kind::label, {330, 180}, {100, 28}, "暂无下载", "staticText",
         wxALIGN_CENTRE_HORIZONTAL | wxALIGN_CENTRE_VERTICAL | wxST_ELLIPSIZE_MIDDLE | wxST_NO_AUTORESIZE, true},
        {f.bjk1, Kind::text, {70, 20}, {250, 25}, "", "text", 0, true},
        {f.bq1, Kind::label, {8, 23}, {61, 25}, "视频链接：", "staticText",
         wxALIGN_CENTRE_HORIZONTAL | wxALIGN_CENTRE_VERTICAL | wxST_ELLIPSIZE_START | wxST_NO_AUTORESIZE, true},
        {f.an1, Kind::button, {330, 18}, {100, 28}, "解析视频", "button", 0, true},
        {f.an2, Kind::button, {330, 60}, {100, 28}, "下载封面", "button", 0, false},
        {f.an3, Kind::button, {330, 100}, {100, 28}, "下载视频", "button", 0, false},
        {f.an4, Kind::button, {330, 140}, {100, 28}, "下载音乐", "button", 0, false},
        {f.bq4, Kind::label, {334, 215}, {98, 160}, "支持↓\n抖音\n快手\n轻视频\n皮皮虾\n全民K歌\nVUE Vlog", "staticText",
         wxALIGN_CENTRE_HORIZONTAL | wxALIGN_CENTRE_VERTICAL | wxST_ELLIPSIZE_MIDDLE | wxST_NO_AUTORESIZE, true},
    };
    // The labels' styles as the toolkit numbers them.
    static_assert((wxALIGN_CENTRE_HORIZONTAL | wxALIGN_CENTRE_VERTICAL | wxST_ELLIPSIZE_MIDDLE | wxST_NO_AUTORESIZE) ==
                  2313);
    // Both sums share 256 + 2048 + 1 = 2305 for the two centrings and the fixed size. Cutting the
    // text at its start adds 4, giving 2309, and cutting it in the middle adds 8, giving 2313.
    static_assert((wxALIGN_CENTRE_HORIZONTAL | wxALIGN_CENTRE_VERTICAL | wxST_ELLIPSIZE_START | wxST_NO_AUTORESIZE) ==
                  2309);
    // Builds a bare control of the same kind with the row's style, so its flags can be read back
    // after the toolkit has added its own. The parent owns the new control, so callers need not
    // delete it.
    const auto made_with = [](wxWindow* parent, Kind kind, long style) -> wxWindow* {
        switch (kind) {
            case Kind::bitmap: return new wxStaticBitmap(parent, wxID_ANY, wxNullBitmap, {}, {}, style);
            case Kind::label: return new wxStaticText(parent, wxID_ANY, "", {}, {}, style);
            case Kind::text: return new wxTextCtrl(parent, wxID_ANY, "", {}, {}, style);
            case Kind::button: return new wxButton(parent, wxID_ANY, "", {}, {}, style);
        }
        // Reached for no enumerator, as the switch returns for each of the four kinds; it gives
        // the lambda a value on every path.
        return nullptr;
    };
    // Creation order is the Tab order.
    const wxWindowList& children = f.qdck->GetChildren();
    // An assertion that stops the test, because with fewer children than rows the iterator below
    // would run past the end of the list.
    ASSERT_EQ(children.size(), std::size(rows));
    auto child = children.begin();
    // A separate parent keeps the comparison controls out of qdck's child list, which is being
    // iterated while they are made.
    wxPanel* beside = new wxPanel(&f);
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        // Compares identity, not looks: the child at this place must be the very control the
        // frame's member points to. A control created out of turn fails here even if its position
        // on screen is right.
        EXPECT_EQ(*child++, row.control);
        EXPECT_EQ(row.control->GetPosition(), row.position);
        EXPECT_EQ(row.control->GetSize(), row.size);
        EXPECT_EQ(utf8(row.control->GetLabel()), row.text);
        EXPECT_EQ(row.control->GetName(), row.name);
        EXPECT_EQ(row.control->GetWindowStyleFlag(), made_with(beside, row.kind, row.style)->GetWindowStyleFlag());
        EXPECT_EQ(row.control->IsThisEnabled(), row.enabled);
    }
    // Destroys the comparison controls along with their parent, so the frame is left with its own
    // panel.
    beside->Destroy();
    EXPECT_TRUE(f.bjk1->IsSingleLine());
    EXPECT_TRUE(f.bjk1->IsEditable());
    EXPECT_EQ(f.bjk1->GetValue(), "");
    EXPECT_FALSE(f.tpk1->GetBitmap().IsOk());
    EXPECT_EQ(f.GetDefaultItem(), nullptr);   // Enter in the link box starts nothing

    // In wxWidgets' numeric weights 400 is normal and 700 is bold, so the status label is bold and
    // the list of sources is not.
    const wxFont status = f.bq2->GetFont(), sources = f.bq4->GetFont();
    EXPECT_EQ(status.GetPointSize(), 15);
    EXPECT_EQ(status.GetNumericWeight(), 700);
    EXPECT_EQ(sources.GetPointSize(), 11);
    EXPECT_EQ(sources.GetNumericWeight(), 400);
}
VANTEO_IN_GROUP(WindowTest, StartsAsTheLayoutTableGivesIt, road);

TEST(WindowTest, EveryTextShowsWhole) {
    Window window("https://127.0.0.1:9/video/?url=");
    Frame& f = *window.frame;
    // Measures the text in the control's own font, so the result depends on the fonts of the
    // machine running the test. The padding is width the text may not use: a button 100 wide with
    // padding 12 leaves 88 for its caption.
    const auto fits = [](wxWindow* control, const wxString& text, int padding) {
        int width = 0, height = 0;
        control->GetTextExtent(text, &width, &height);
        EXPECT_LE(width + padding, control->GetSize().x) << utf8(text);
        EXPECT_LE(height, control->GetSize().y) << utf8(text);
    };
    fits(f.bq1, f.bq1->GetLabel(), 0);
    for (wxButton* button : {f.an1, f.an2, f.an3, f.an4}) fits(button, button->GetLabel(), 12);
    // The status label changes while the program runs, so each text it can be given here is
    // measured, not just the one it starts with. A new status text belongs in this list.
    for (const char* text : {"暂无下载", "正在解析~", "解析完成", "解析失败", "正在下载", "下载完成"})
        fits(f.bq2, wxString::FromUTF8(text), 0);
    // GetTextExtent measures a single line, so the sources are split and each line's width is
    // checked by itself.
    for (const wxString& line : wxSplit(f.bq4->GetLabel(), '\n')) fits(f.bq4, line, 0);
    // The check per line compares one line's height with the whole label, which says nothing of
    // the lines together. The device context measures the complete block, and it needs the label's
    // font set first to measure in the right size.
    wxClientDC dc(f.bq4);
    dc.SetFont(f.bq4->GetFont());
    EXPECT_LE(dc.GetMultiLineTextExtent(f.bq4->GetLabel()).y, f.bq4->GetSize().y);
}

// The service and the cover host on one local HTTPS server.
class AnalysisTest : public testing::Test {
public:
    void SetUp() override {
        auto& r = server.routes();
        // The answer is read when a request arrives, not when the route is set up, so a test can
        // change it between two analyses.
        r.Get("/video/", [this](const httplib::Request&, httplib::Response& res) {
            res.set_content(answer, "application/json");
        });
        // The size is part of the path, so one route serves covers of any shape:
        // /cover/1280x720.png is answered with picture(1280, 720).
        r.Get(R"(/cover/(\d+)x(\d+)\.png)", [](const httplib::Request& req, httplib::Response& res) {
            res.set_content(picture(std::stoi(req.matches[1]), std::stoi(req.matches[2])), "image/png");
        });
        // Sent successfully and labelled as a PNG, so the fetch itself works and the failure comes
        // when the bytes are read as a picture.
        r.Get("/cover/text.png", [](const httplib::Request&, httplib::Response& res) {
            res.set_content("not a picture", "image/png");
        });
        // The body names the file asked for, so a test can tell from the saved bytes which address
        // was fetched: /media/clip.mp4 gives "bytes of clip.mp4".
        r.Get(R"(/media/(\w+)\.(\w+))", [](const httplib::Request& req, httplib::Response& res) {
            // The 404 still carries a body, so a download that looked at the content alone would
            // save "bytes of gone.mp4" as if it were the clip.
            if (req.matches[1] == "gone") res.status = 404;
            res.set_content("bytes of " + std::string(req.matches[1]) + "." + std::string(req.matches[2]),
                            "application/octet-stream");
        });
        server.start();
        // Made after the server has started, since the window is given the server's base address.
        window = std::make_unique<Window>(server.base_url() + "/video/?url=");
        // These are globals of the program, so values stored by an earlier test in the same
        // process would otherwise still be there.
        vanteo::res_cover = vanteo::res_video = vanteo::res_music = vanteo::res_title = "";
    }

    std::string cover(const char* name) const { return server.base_url() + "/cover/" + name; }
    // Both the title and `rest` go into the JSON as they stand. A title must therefore arrive
    // already escaped, and `rest` must begin with a comma, or be empty for an answer that ends
    // with the title.
    std::string answer_with(const std::string& cover_name, const std::string& title,
                            const std::string& rest = R"(, "music": "https://m.example/a.mp3")") const {
        return R"({"code": 200, "cover": ")" + cover(cover_name.c_str()) + R"(", "url": "https://v.example/v.mp4", )" +
               R"("title": ")" + title + "\"" + rest + "}";
    }
    // The default text wraps the link in other words, as shared text does, so the program has to
    // find the link in it. Tests read the outcome straight afterwards and so rely on press() not
    // returning before the handler has finished.
    void analyse(const std::string& text = "复制打开抖音 https://v.example/AbC12/ 看看") {
        window->frame->bjk1->SetValue(wxString::FromUTF8(text));
        press(window->frame->an1);
    }
    std::string status() const { return utf8(window->frame->bq2->GetLabel()); }

    // Declared before the window, so it is destroyed after it: the server is still there while the
    // window goes.
    TestServer server;
    std::string answer;
    std::unique_ptr<Window> window;
};
VANTEO_SUITE_IN_GROUP(AnalysisTest, road);

TEST_F(AnalysisTest, SuccessShowsTheCoverFromTheCornerAndStoresTheResult) {
    // The raw string keeps the backslashes, so the service sends them as JSON escapes. Decoded,
    // the title is 小猫/"好"可爱? with a slash, two quotes and a question mark.
    answer = answer_with("1280x720.png", R"(小猫\/\"好\"可爱?)");
    testing::internal::CaptureStdout();
    analyse();
    // The capture ends before the first check, so that googletest's own failure messages are not
    // swallowed with the program's output.
    const std::string out = testing::internal::GetCapturedStdout();
    Frame& f = *window->frame;

    EXPECT_EQ(status(), "解析完成");
    // The cover is scaled to fit 300 by 300 with its shape kept: 1280 wide becomes 300, and 720 *
    // 300 / 1280 = 168.75 is cut to 168. The control shrinks with it and stays at its corner
    // instead of being centred.
    EXPECT_EQ(f.tpk1->GetBitmap().GetSize(), wxSize(300, 168));
    EXPECT_EQ(f.tpk1->GetPosition(), wxPoint(15, 60));
    EXPECT_EQ(f.tpk1->GetSize(), wxSize(300, 168));
    EXPECT_TRUE(f.an2->IsEnabled());
    EXPECT_TRUE(f.an3->IsEnabled());
    EXPECT_TRUE(f.an4->IsEnabled());
    EXPECT_EQ(vanteo::res_cover, cover("1280x720.png"));
    EXPECT_EQ(vanteo::res_video, "https://v.example/v.mp4");
    EXPECT_EQ(vanteo::res_music, "https://m.example/a.mp3");
    // The slash, the quotes and the question mark are gone from the stored title, which later
    // serves as a file name. The printed answer below still has them.
    EXPECT_EQ(vanteo::res_title, "小猫好可爱");
    // The printed JSON is the answer parsed and written again: keys in alphabetical order, no
    // spaces, the slash no longer escaped and the quotes escaped anew.
    EXPECT_EQ(out, "an1,按钮被单击\nhttps://v.example/AbC12/\ngogogogogogogo\n"
                   R"({"code":200,"cover":")" + cover("1280x720.png") +
                       R"(","music":"https://m.example/a.mp3","title":"小猫/\"好\"可爱?","url":"https://v.example/v.mp4"})"
                       "\n");

    // A portrait cover replaces it, at its own size, still from the corner.
    answer = answer_with("720x1280.png", "t");
    analyse();
    EXPECT_EQ(f.tpk1->GetSize(), wxSize(168, 300));
    EXPECT_EQ(f.tpk1->GetPosition(), wxPoint(15, 60));
}

TEST_F(AnalysisTest, DownloadButtonsSaveTheResultBesideTheProgram) {
    // The title holds a colon, which is dropped from the file names expected below: 保存:测试 is saved
    // as 保存测试. The media addresses point at the local server, unlike those of answer_with, because
    // they are really fetched here.
    answer = R"({"code": 200, "cover": ")" + cover("1280x720.png") + R"(", "url": ")" + server.base_url() +
             R"(/media/clip.mp4", "title": "保存:测试", "music": ")" + server.base_url() + R"(/media/tune.mp3"})";
    analyse();
    ASSERT_EQ(status(), "解析完成");
    const std::filesystem::path folder = vanteo::platform::program_folder();
    Frame& f = *window->frame;
    const struct {
        wxButton* button;
        const char* file;
        std::string contents;
        const char* pressed;
    } saves[] = {
        {f.an2, "保存测试.png", picture(1280, 720), "an2,按钮被单击"},
        {f.an3, "保存测试.mp4", "bytes of clip.mp4", "an3,按钮被单击"},
        {f.an4, "保存测试.mp3", "bytes of tune.mp3", "an4,按钮被单击"},
    };
    for (const auto& save : saves) {
        SCOPED_TRACE(save.file);
        // Removes what an interrupted run may have left, so that the file read below can only come
        // from this press. Removing a file that does not exist is no error.
        std::filesystem::remove(folder / std::filesystem::u8path(save.file));
        testing::internal::CaptureStdout();
        press(save.button);
        EXPECT_EQ(testing::internal::GetCapturedStdout(),
                  std::string(save.pressed) + "\n文件下载:" + save.file + "\n" + save.file + " 下载完成!\n\n");
        EXPECT_EQ(status(), "下载完成");
        EXPECT_EQ(read_file(folder / std::filesystem::u8path(save.file)), save.contents);
        // Leaves the program's folder as it was; the check after the refused download also relies
        // on the .mp4 being gone.
        std::filesystem::remove(folder / std::filesystem::u8path(save.file));
    }

    // A refused download leaves the label at "正在下载" and the window working; the name was announced.
    vanteo::res_video = server.base_url() + "/media/gone.mp4";
    testing::internal::CaptureStdout();
    testing::internal::CaptureStderr();
    press(f.an3);
    EXPECT_NE(testing::internal::GetCapturedStderr().find("status 404"), std::string::npos);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "an3,按钮被单击\n文件下载:保存测试.mp4\n");
    EXPECT_EQ(status(), "正在下载");
    // The announced name is that of the clip saved and removed in the loop, so finding it now
    // would mean the refused download had written a file.
    EXPECT_FALSE(std::filesystem::exists(folder / std::filesystem::u8path("保存测试.mp4")));
}

// A failure is reported as the step that failed, as the handler's steps said when they began.
TEST_F(AnalysisTest, AFailureIsReportedAsTheStepThatFailed) {
    Frame& f = *window->frame;
    const struct {
        const char* what;
        std::string answer;
        wxButton* pressed;
        vanteo::Stage stage;
    } rows[] = {
        {"an answer that is not JSON", "not JSON", f.an1, vanteo::Stage::service},
        {"a cover that is not a picture", answer_with("text.png", "t"), f.an1, vanteo::Stage::cover},
        {"a download's error status", answer_with("500x500.png", "t"), f.an3, vanteo::Stage::download},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.what);
        answer = row.answer;
        // The download button starts disabled, so this row first needs an analysis that succeeds.
        // The video address is swapped only afterwards, because that analysis stores its own.
        if (row.pressed != f.an1) {
            analyse();
            vanteo::res_video = server.base_url() + "/media/gone.mp4";
        }
        testing::internal::CaptureStdout();
        testing::internal::CaptureStderr();
        if (row.pressed == f.an1) {
            analyse();
        } else {
            press(row.pressed);
        }
        // The text is not compared, but the capture has to be ended: googletest allows just one
        // capture of a stream at a time, and the next row starts another.
        testing::internal::GetCapturedStdout();
        // The stage alone proves no failure, since a step names itself when it begins. Something
        // on the error stream shows that the press did fail.
        EXPECT_NE(testing::internal::GetCapturedStderr(), "") << "nothing failed";
        EXPECT_EQ(f.press().stage(), row.stage);
    }
}

TEST_F(AnalysisTest, AnswerWithoutMusicDisablesMusicAndKeepsTheOldAddress) {
    answer = answer_with("500x500.png", "first");
    analyse();
    // This answer does have a music member, but with no space after the colon, unlike the default
    // in answer_with. The test expects it to count as an answer without music: the button is
    // disabled and the first address stays, while the title moves on to "second".
    answer = answer_with("500x500.png", "second", R"(, "music":"https://m.example/b.mp3")");
    analyse();
    EXPECT_EQ(status(), "解析完成");
    EXPECT_FALSE(window->frame->an4->IsEnabled());
    EXPECT_EQ(vanteo::res_music, "https://m.example/a.mp3");
    EXPECT_EQ(vanteo::res_title, "second");
}

// A user can paste at once: the link box has the keyboard when the window appears. On X only a
// window manager gives a new window the keyboard, so there the test runs under one
// (tests/with-window-manager), and what it types must land in the link box; Tab goes on to
// "解析视频", skipping the disabled buttons. On Windows the focus is the keyboard's.
TEST(FocusTest, LinkBoxHasTheKeyboardAtStart) {
    Window window("https://127.0.0.1:9/video/?url=");
    Frame& f = *window.frame;
    // Keyboard focus needs a window on the screen, so the frame is shown explicitly.
    f.Show();
    EXPECT_TRUE(settle_until(focus_in(f.bjk1))) << "the link box did not get the keyboard";
#ifndef __WXMSW__
    wxUIActionSimulator keyboard;
    keyboard.Text("abc");
    // The result of the wait is not used, because the comparison that follows fails with the text
    // that did arrive, which tells more than a timeout.
    settle_until([&] { return f.bjk1->GetValue() == "abc"; });
    EXPECT_EQ(f.bjk1->GetValue(), "abc");
    keyboard.Char(WXK_TAB);
    EXPECT_TRUE(settle_until(focus_in(f.an1))) << "Tab did not go on to 解析视频";
#endif
}

#ifdef __WXMSW__
// Accessibility's annotations as the program makes them: each window's name. Neither Windows nor
// Wine shows a program an annotation, and Wine keeps none.
class AnnotationsStandIn : public vanteo::test::Unowned<IAccPropServices> {
public:
    // Windows' ids, the test's own copy: the program's must be the same to reach the stand-in.
    static constexpr CLSID kClass = {0xb5f8350b, 0x0548, 0x48b1, {0xa6, 0xee, 0x88, 0xbd, 0x00, 0xb4, 0xa5, 0xe7}};
    static constexpr IID kInterface = {0x6e26e776, 0x04f0, 0x495d, {0x80, 0xe4, 0x33, 0x30, 0x35, 0x2e, 0x31, 0x69}};
    static constexpr MSAAPROPID kName = {0x608d3df8, 0x8128, 0x4aa7, {0xa4, 0x28, 0xf5, 0x5e, 0x49, 0x26, 0x72, 0x91}};

    AnnotationsStandIn() : Unowned(kInterface) {}

    // The names now in force, by window handle. Setting one again replaces it and clearing removes
    // the entry, so an empty map means no annotation is left.
    std::map<HWND, std::wstring> names;

    HRESULT STDMETHODCALLTYPE SetHwndPropStr(HWND window, DWORD object, DWORD child, MSAAPROPID property,
                                             LPCWSTR text) override {
        // Accepts just the name of the control itself. An annotation put on another object or
        // property is refused and not recorded, so name_read() would not find it.
        if (!of_the_control(object, child) || property != kName) return E_INVALIDARG;
        names[window] = text;
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE ClearHwndProps(HWND window, DWORD object, DWORD child, const MSAAPROPID* properties,
                                             int count) override {
        // Forgets the name only if the name property is among those listed; a list without it
        // changes nothing and still succeeds.
        if (of_the_control(object, child) && std::find(properties, properties + count, kName) != properties + count)
            names.erase(window);
        return S_OK;
    }
    // This and the methods below that return E_NOTIMPL exist because the interface requires them.
    // A program that annotated through one of them would leave the map unchanged, and the test
    // would miss the name.
    HRESULT STDMETHODCALLTYPE SetPropValue(const BYTE*, DWORD, MSAAPROPID, VARIANT) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE SetPropServer(const BYTE*, DWORD, const MSAAPROPID*, int, IAccPropServer*,
                                            AnnoScope) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE ClearProps(const BYTE*, DWORD, const MSAAPROPID*, int) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE SetHwndProp(HWND, DWORD, DWORD, MSAAPROPID, VARIANT) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE SetHwndPropServer(HWND, DWORD, DWORD, const MSAAPROPID*, int, IAccPropServer*,
                                                AnnoScope) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE ComposeHwndIdentityString(HWND, DWORD, DWORD, BYTE**, DWORD*) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE DecomposeHwndIdentityString(const BYTE*, DWORD, HWND*, DWORD*, DWORD*) override {
        return E_NOTIMPL;
    }
    HRESULT STDMETHODCALLTYPE SetHmenuProp(HMENU, DWORD, MSAAPROPID, VARIANT) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE SetHmenuPropStr(HMENU, DWORD, MSAAPROPID, LPCWSTR) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE SetHmenuPropServer(HMENU, DWORD, const MSAAPROPID*, int, IAccPropServer*,
                                                 AnnoScope) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE ClearHmenuProps(HMENU, DWORD, const MSAAPROPID*, int) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE ComposeHmenuIdentityString(HMENU, DWORD, BYTE**, DWORD*) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE DecomposeHmenuIdentityString(const BYTE*, DWORD, HMENU*, DWORD*) override {
        return E_NOTIMPL;
    }

private:
    static bool of_the_control(DWORD object, DWORD child) {
        // OBJID_CLIENT is a negative LONG, so it is cast to compare as the unsigned value the
        // interface passes.
        return object == static_cast<DWORD>(OBJID_CLIENT) && child == CHILDID_SELF;
    }
};

// The name a screen reader on Windows reads for a control that shows no text of its own, by
// Microsoft's rules: its annotation, else the text of the static label just before it among its
// siblings in Windows' order of them (the z-order), which need not be the toolkit's.
std::wstring name_read(HWND control, const AnnotationsStandIn& annotations) {
    // An annotation wins over any label, so the preceding sibling is looked at only for a control
    // that has none.
    if (const auto annotated = annotations.names.find(control); annotated != annotations.names.end())
        return annotated->second;
    // Null when the control is the first among its siblings, which gives an empty name below.
    const HWND before = GetWindow(control, GW_HWNDPREV);
    wchar_t kind[16] = L"", text[256] = L"";
    // Window class names ignore case, hence the TRUE. A class name too long for the buffer is cut
    // to 15 characters and so cannot pass for the six of "Static".
    if (!before || !GetClassNameW(before, kind, 16) || CompareStringOrdinal(kind, -1, L"Static", -1, TRUE) != CSTR_EQUAL)
        return L"";
    GetWindowTextW(before, text, 256);
    return text;
}

// A screen reader names the link box by its caption, not by the status label that comes before it
// in the creation order (which stays the toolkit's order, and the Tab order: StartsAsTheLayoutTableGivesIt),
// and the cover preview by the name the window gave it, which it clears as it goes.
TEST(ScreenReaderTest, ControlsWithoutTextOfTheirOwnAreNamed) {
    AnnotationsStandIn annotations;
    const vanteo::test::StandIn stand_in(AnnotationsStandIn::kClass, annotations);
    {
        // The inner block ends the window's life before the last check, which needs the map as it
        // is after the window has cleared its annotations.
        Window window("https://127.0.0.1:9/video/?url=");
        Frame& f = *window.frame;
        const struct {
            const char* what;
            wxWindow* control;
            const char* name;
        } rows[] = {
            {"the link box, by its caption", f.bjk1, "视频链接："},
            {"the cover preview, by its annotation", f.tpk1, "视频封面"},
        };
        for (const auto& row : rows) {
            SCOPED_TRACE(row.what);
            EXPECT_EQ(utf8(name_read(static_cast<HWND>(row.control->GetHandle()), annotations)), row.name);
        }
    }
    EXPECT_TRUE(annotations.names.empty()) << "the window left an annotation behind";
}
#endif

}  // namespace
