// The window while a handler waits on the network: drawn, answering the window system, what the
// user does meanwhile thrown away, and its taskbar button telling how far it has come.
#include "analysis/result.h"
#include "app/frame.h"
#include "platform/self.h"
#include "gui_support.h"
#ifdef __WXMSW__
#include "gui_stand_in.h"

#include <shobjidl.h>
#endif
#include "screen.h"
#include "test_server.h"
#include "user_input.h"
#include "window_thread.h"

#include <gtest/gtest.h>
#include <wx/app.h>
#include <wx/button.h>
#include <wx/evtloop.h>
#include <wx/stattext.h>
#include <wx/textctrl.h>
#include <wx/utils.h>

#ifndef __WXMSW__
#include <gdk/gdk.h>
#include <gdk/gdkx.h>
#include <gtk/gtk.h>
#endif

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace vanteo::taskbar {
void PrintTo(const Shown& shown, std::ostream* out) {
    *out << "{state " << static_cast<int>(shown.state) << ", " << shown.done << " of " << shown.total << "}";
}
}  // namespace vanteo::taskbar

namespace {

using namespace std::chrono_literals;
using vanteo::test::focus_in;
using vanteo::test::Gate;
using vanteo::test::picture;
using vanteo::test::press;
using vanteo::test::settle_until;
using vanteo::test::TestServer;
using vanteo::test::utf8;
using vanteo::test::Window;

// While the window waits for the service or a download, the label shows what it waits for: the
// screen comes to hold the very pixels of that text drawn at rest, while the server still holds the
// transfer. Read from another thread, since the window's thread is inside the handler meanwhile.
TEST(StatusTest, WaitingTextIsOnTheScreenWhileTheWindowWaits) {
    Gate analysis, download;
    TestServer server;
    server.routes().Get("/video/", [&](const httplib::Request&, httplib::Response& res) {
        analysis.pass();
        res.set_content(R"({"code": 200, "cover": ")" + server.base_url() +
                            R"(/cover.png", "url": ")" + server.base_url() + R"(/clip.mp4", "title": "等待"})",
                        "application/json");
    });
    server.routes().Get("/cover.png", [](const httplib::Request&, httplib::Response& res) {
        res.set_content(picture(100, 50), "image/png");
    });
    server.routes().Get("/clip.mp4", [&](const httplib::Request&, httplib::Response& res) {
        download.pass();
        res.set_content("clip", "video/mp4");
    });
    server.start();
    Window window(server.base_url() + "/video/?url=");
    Frame& f = *window.frame;
    f.Show();
    ASSERT_TRUE(settle_until([&] { return f.IsShownOnScreen(); }));
    const wxPoint corner = f.bq2->GetScreenPosition();
    const wxSize size = f.bq2->GetSize();
    const auto label_pixels = [&] { return vanteo::test::screen_pixels(corner.x, corner.y, size.x, size.y); };
    // The label's pixels once the screen shows it drawn (not of one colour) and other than `before`,
    // the same on two looks in a row: the toolkit draws a whole frame at once.
    const auto drawn_other_than = [&](const std::vector<std::uint32_t>& before) {
        std::vector<std::uint32_t> last, now;
        settle_until([&] {
            last = std::exchange(now, label_pixels());
            return now == last && now != before &&
                   std::any_of(now.begin(), now.end(), [&](std::uint32_t pixel) { return pixel != now.front(); });
        });
        return now;
    };

    std::map<std::string, std::vector<std::uint32_t>> at_rest;
    std::vector<std::uint32_t> shown = drawn_other_than({});   // its text at start
    for (const char* text : {"正在解析~", "正在下载", "暂无下载"}) {
        f.bq2->SetLabel(wxString::FromUTF8(text));
        shown = at_rest[text] = drawn_other_than(shown);
    }
    ASSERT_NE(at_rest["暂无下载"], at_rest["正在解析~"]) << "the label's texts cannot be told apart on the screen";

    const struct {
        const char* text;
        Gate& held;
        wxButton* button;
    } waits[] = {{"正在解析~", analysis, f.an1}, {"正在下载", download, f.an3}};
    f.bjk1->SetValue("https://v.example/AbC12/");
    for (const auto& wait : waits) {
        SCOPED_TRACE(wait.text);
        std::vector<std::uint32_t> seen;
        wait.held.arm();
        std::thread look([&] {
            if (wait.held.wait_for_arrival()) {
                // Wine hands the drawing on to the display as the program reads its messages.
                for (int i = 0; i < 500 && (seen = label_pixels()) != at_rest[wait.text]; ++i)
                    std::this_thread::sleep_for(std::chrono::milliseconds(20));
            }
            wait.held.open();
        });
        testing::internal::CaptureStdout();
        press(wait.button);
        testing::internal::GetCapturedStdout();
        look.join();
        EXPECT_TRUE(seen == at_rest[wait.text]) << "the screen did not show " << wait.text << " while the window waited";
    }
    std::filesystem::remove(vanteo::platform::program_folder() / std::filesystem::u8path("等待.mp4"));
}

// Lets the toolkit take in and handle all the input that has reached the program by now, as its
// event loop does: wxMSW's Yield dispatches nothing outside a running loop.
void handle_queued_input() {
#ifndef __WXMSW__
    gdk_display_sync(gdk_display_get_default());
#endif
    wxGUIEventLoop loop;
    const wxEventLoopActivator running(&loop);
    for (int i = 0; i < 3; ++i) loop.Yield();
}

vanteo::test::OnScreen on_screen(const wxWindow* control) {
    const wxPoint centre = control->GetScreenPosition() + control->GetSize() / 2;
    return {centre.x, centre.y};
}

// The window system's handle of a top-level window: its X window, or its HWND.
std::uintptr_t system_handle(wxWindow& window) {
#ifdef __WXMSW__
    return reinterpret_cast<std::uintptr_t>(window.GetHandle());
#else
    return GDK_WINDOW_XID(gtk_widget_get_window(window.GetHandle()));
#endif
}

// Whether a window manager places the windows and gives them the keyboard: on Windows the system
// itself; on X only one that runs (tests/with-window-manager).
bool window_manager_runs() {
#ifdef __WXMSW__
    return true;
#else
    return gdk_x11_screen_supports_net_wm_hint(gdk_screen_get_default(),
                                               gdk_atom_intern_static_string("_NET_ACTIVE_WINDOW"));
#endif
}

// Returns once the window's thread has had two turns since the call: what reached the program before
// it has then been through a turn whole.
void after_window_turns() {
    for (int turn = 0; turn < 2; ++turn) vanteo::test::on_window_thread([] {});
}

// The window, shown and analysed once, against a server whose service and video the test can hold:
// the service's answer before it is sent, the video before its first byte and after its first half.
class WaitingWindow : public testing::Test {
protected:
    static constexpr std::size_t kHalf = 64 * 1024;

    void SetUp() override {
        auto& r = server.routes();
        r.Get("/video/", [this](const httplib::Request&, httplib::Response& res) {
            service.pass();
            res.set_content(R"({"code": 200, "cover": ")" + server.base_url() + R"(/cover.png", "url": ")" +
                                server.base_url() + R"(/clip.mp4", "title": "等一等"})",
                            "application/json");
        });
        r.Get("/cover.png", [](const httplib::Request&, httplib::Response& res) {
            res.set_content(picture(100, 50), "image/png");
        });
        const auto halves = [this](size_t offset, size_t length, httplib::DataSink& sink) {
            if (offset == 0) video.pass();
            if (offset == kHalf) midway.pass();
            const std::string piece(std::min(length, (offset < kHalf ? kHalf : 2 * kHalf) - offset), 'v');
            return sink.write(piece.data(), piece.size());
        };
        r.Get("/clip.mp4", [=](const httplib::Request&, httplib::Response& res) {
            res.set_content_provider(2 * kHalf, "video/mp4", halves);
        });
        // The same without a length.
        r.Get("/unknown.mp4", [=](const httplib::Request&, httplib::Response& res) {
            res.set_chunked_content_provider("video/mp4", [=](size_t offset, httplib::DataSink& sink) {
                if (offset == 2 * kHalf) {
                    sink.done();
                    return true;
                }
                return halves(offset, 2 * kHalf - offset, sink);
            });
        });
        r.Get("/gone.mp4", [](const httplib::Request&, httplib::Response& res) { res.status = 404; });
        server.start();

        window = std::make_unique<Window>(server.base_url() + "/video/?url=");
        Frame& f = frame();
        f.Show();
        ASSERT_TRUE(settle_until([&] { return f.IsShownOnScreen(); }));
        // Once the window manager has given it the keyboard, the window is where it stays.
        if (window_manager_runs()) {
            ASSERT_TRUE(settle_until(focus_in(f.bjk1)));
        }
        vanteo::test::prepare_window_thread();
        f.bjk1->SetValue(link);
        testing::internal::CaptureStdout();
        press(f.an1);   // enables the download buttons
        testing::internal::GetCapturedStdout();
        ASSERT_EQ(utf8(f.bq2->GetLabel()), "解析完成");
        handle_queued_input();
    }

    void TearDown() override {
        for (Gate* gate : {&service, &video, &midway}) gate->open();
        window.reset();
        std::filesystem::remove(vanteo::platform::program_folder() / std::filesystem::u8path("等一等.mp4"));
    }

    // Presses `button` while the server holds at `gate`; `meanwhile` runs on another thread once the
    // transfer is held there, and the transfer goes on once it has returned.
    void press_while_held(wxButton* button, Gate& gate, const std::function<void()>& meanwhile) {
        gate.arm();
        std::thread other([&] {
            try {
                if (gate.wait_for_arrival()) meanwhile();
            } catch (const std::exception& e) {
                ADD_FAILURE() << e.what();
            }
            gate.open();
        });
        testing::internal::CaptureStdout();
        testing::internal::CaptureStderr();
        press(button);
        testing::internal::GetCapturedStdout();
        testing::internal::GetCapturedStderr();
        other.join();
    }

    // From another thread, while a press waits: what the taskbar button was given once it is
    // `expected`, as the window's thread sees it at a turn, or after a generous wait.
    vanteo::taskbar::Shown taskbar_when(const vanteo::taskbar::Shown& expected) {
        vanteo::taskbar::Shown shown;
        for (int i = 0; i < 200 && shown != expected; ++i) {
            vanteo::test::on_window_thread([&] { shown = frame().press().taskbar(); });
            if (shown != expected) std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        return shown;
    }

    // A download that fails, with the status 404.
    void fail_download() {
        vanteo::res_video = server.base_url() + "/gone.mp4";
        testing::internal::CaptureStderr();
        press(frame().an3);
        testing::internal::GetCapturedStderr();
    }

    Frame& frame() { return *window->frame; }

    const wxString link = "https://v.example/AbC12/";
    Gate service, video, midway;
    TestServer server;
    std::unique_ptr<Window> window;
};

// A click that arrives while a handler waits is thrown away, not carried out afterwards (a second
// analysis, two more downloads); the same click at rest is carried out, so the rows saw it arrive.
// The clicks come through the window system from another thread: on X through XTEST, with and
// without a window manager (whose grab holds each click until it replays it); under Wine through
// SendInput and through the X server, as a user's clicks reach it.
using WaitTest = WaitingWindow;

TEST_F(WaitTest, ClicksWhileTheWindowWaitsAreDropped) {
    Frame& f = frame();
    const struct Way {
        const char* name;
        void (*click)(const vanteo::test::OnScreen&);
    } ways[] = {
#ifdef __WXMSW__
        {"SendInput", vanteo::test::click},
        {"X", vanteo::test::click_through_x},
#else
        {"XTEST", vanteo::test::click},
#endif
    };
    const auto analyse = on_screen(f.an1), save_video = on_screen(f.an3);
    for (const Way& way : ways) {
        SCOPED_TRACE(way.name);
        const struct {
            const char* what;
            wxButton* pressed;
            Gate& waits;
            vanteo::test::OnScreen clicked;
        } rows[] = {
            {"解析视频 twice more while the service is slow", f.an1, service, analyse},
            {"下载视频 twice more during the download", f.an3, video, save_video},
        };
        for (const auto& row : rows) {
            SCOPED_TRACE(row.what);
            const int service_before = service.requests(), video_before = video.requests();
            press_while_held(row.pressed, row.waits, [&] {
                way.click(row.clicked);
                way.click(row.clicked);
                after_window_turns();
            });
            handle_queued_input();
            EXPECT_EQ(service.requests() - service_before, &row.waits == &service ? 1 : 0);
            EXPECT_EQ(video.requests() - video_before, &row.waits == &video ? 1 : 0);
        }

        const int video_before = video.requests();
        way.click(save_video);
        for (int i = 0; i < 200 && video.requests() == video_before; ++i) {
            handle_queued_input();
            wxMilliSleep(50);
        }
        EXPECT_EQ(video.requests(), video_before + 1) << "a click at rest did not press 下载视频";
    }
}

#ifdef __WXMSW__
// A click posted to a button, as accessibility and automation tools make one (BM_CLICK), reaches
// the button also while a handler waits, since the system's own messages are dispatched then: it
// starts no second handler. At rest it presses the button.
TEST_F(WaitTest, AClickPostedToAButtonWhileItWaitsStartsNothing) {
    Frame& f = frame();
    const HWND save_video = static_cast<HWND>(f.an3->GetHandle());
    const int before = video.requests();
    press_while_held(f.an3, video, [&] {
        PostMessageW(save_video, BM_CLICK, 0, 0);
        after_window_turns();
    });
    handle_queued_input();
    EXPECT_EQ(video.requests(), before + 1);

    testing::internal::CaptureStdout();
    PostMessageW(save_video, BM_CLICK, 0, 0);
    handle_queued_input();
    testing::internal::GetCapturedStdout();
    EXPECT_EQ(video.requests(), before + 2) << "a click posted at rest did not press 下载视频";
}
#endif

// The same for letters typed into the link box. Keys reach a window on X only through a window
// manager, so on Linux this runs under one (tests/with-window-manager).
TEST_F(WaitTest, KeysTypedWhileTheWindowWaitsAreDropped) {
    Frame& f = frame();
    const auto link_box = on_screen(f.bjk1);
    const auto type_at_end = [&] {
        // The toolkit selects the whole text when the box takes the focus; typing goes at its end.
        f.bjk1->SetFocus();
        ASSERT_TRUE(settle_until(focus_in(f.bjk1)));
        f.bjk1->SetInsertionPointEnd();
    };
    type_at_end();
    press_while_held(f.an3, video, [&] {
        vanteo::test::type_keys(link_box, "xyz");
        after_window_turns();
    });
    handle_queued_input();
    EXPECT_EQ(f.bjk1->GetValue(), link);

    type_at_end();
    vanteo::test::type_keys(link_box, "xyz");
    for (int i = 0; i < 200 && f.bjk1->GetValue() == link; ++i) {
        handle_queued_input();
        wxMilliSleep(50);
    }
    EXPECT_EQ(f.bjk1->GetValue(), link + "xyz") << "keys typed at rest did not reach the link box";
}

#ifdef __WXMSW__
// What reaches the window after its handler's last turn goes by the rule of the turns, as the press
// ends: letters for the link box are dropped, and an Alt+F4 is the system's, which closes the window
// once the handler has ended. The presses here find no link and end at once, taking no turn at all,
// so that what was queued before them meets only the end of the press.
TEST_F(WaitTest, WhatIsQueuedAsAPressEndsGoesByTheTurnsRule) {
    Frame& f = frame();
    bool closed = false;
    f.Bind(wxEVT_CLOSE_WINDOW, [&](wxCloseEvent& event) {
        closed = true;
        event.Skip();
    });
    const wxString no_link = "no link here";
    const auto link_box = on_screen(f.bjk1);
    const struct {
        const char* what;
        std::function<void()> queue;
        bool closes;
    } rows[] = {
        {"letters typed into the link box", [&] { vanteo::test::type_keys(link_box, "xyz"); }, false},
        {"Alt+F4", vanteo::test::press_alt_f4, true},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.what);
        f.bjk1->SetValue(no_link);
        f.bjk1->SetFocus();
        ASSERT_TRUE(settle_until(focus_in(f.bjk1)));
        f.bjk1->SetInsertionPointEnd();
        row.queue();
        testing::internal::CaptureStdout();
        press(f.an1);
        testing::internal::GetCapturedStdout();
        handle_queued_input();
        for (int i = 0; i < 100 && row.closes && !closed; ++i) handle_queued_input();
        EXPECT_EQ(closed, row.closes);
        // A closed window is gone by now.
        if (!closed) {
            EXPECT_EQ(utf8(f.bjk1->GetValue()), utf8(no_link));
        }
    }
}
#endif

// Past the five seconds after which Windows calls a window that reads no messages hung, the waiting
// window still answers the system's liveness check, and once covered and uncovered again it is drawn
// as it was: for the service's answer and midway through a download.
using LivenessTest = WaitingWindow;

TEST_F(LivenessTest, WindowAnswersAndIsDrawnAgainWhileItWaits) {
    Frame& f = frame();
    const std::uintptr_t handle = system_handle(f);
    // The buttons and the status label, without the link box's blinking caret.
    const wxPoint corner = f.an1->GetScreenPosition();
    const wxSize size(f.an1->GetSize().x, f.bq2->GetScreenPosition().y + f.bq2->GetSize().y - corner.y);
    const auto pixels = [&] { return vanteo::test::screen_pixels(corner.x, corner.y, size.x, size.y); };
    // The pointer away from the buttons, whose look changes under it.
    vanteo::test::move_pointer({0, 0});
    handle_queued_input();

    const struct {
        const char* what;
        wxButton* pressed;
        Gate& waits;
    } rows[] = {
        {"the service's answer", f.an1, service},
        {"a download midway", f.an3, midway},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.what);
        bool answered = false, covered = false, drawn_again = false;
        press_while_held(row.pressed, row.waits, [&] {
            std::this_thread::sleep_for(5500ms);
            answered = vanteo::test::answers_liveness_check(handle, 1000ms);
            // As the screen shows the window now: the same on two looks a while apart.
            std::vector<std::uint32_t> before = pixels(), now;
            for (int i = 0; i < 100 && (now = pixels()) != before; ++i) {
                before = now;
                std::this_thread::sleep_for(100ms);
            }
            const std::vector<std::uint32_t> black(before.size(), 0);
            {
                const vanteo::test::Cover cover(corner.x, corner.y, size.x, size.y);
                for (int i = 0; i < 500 && !covered; ++i, std::this_thread::sleep_for(10ms))
                    covered = pixels() == black;
            }
            for (int i = 0; i < 500 && !drawn_again; ++i, std::this_thread::sleep_for(10ms))
                drawn_again = pixels() == before;
        });
        EXPECT_TRUE(answered) << "the window did not answer the liveness check";
        EXPECT_TRUE(covered) << "the test's cover did not show";
        EXPECT_TRUE(drawn_again) << "the window was not drawn again once uncovered";
    }
}

// What the program's taskbar button is told while a download waits and after it, as the window's
// thread sees it at its turn: the fraction of a download of announced length, an unknown length,
// the error a failed download leaves, cleared by the next press.
using TaskbarWindowTest = WaitingWindow;

TEST_F(TaskbarWindowTest, ADownloadDrivesTheTaskbarButton) {
    using vanteo::taskbar::Shown;
    using vanteo::taskbar::State;
    Frame& f = frame();
    // What the button shows once the window has taken in the first half, at a later turn.
    const auto shown_while_held = [&](const std::string& address, const Shown& expected) {
        vanteo::res_video = address;
        Shown shown;
        press_while_held(f.an3, midway, [&] { shown = taskbar_when(expected); });
        return shown;
    };
    const Shown half{State::fraction, kHalf, 2 * kHalf}, unknown{State::indeterminate};
    EXPECT_EQ(shown_while_held(server.base_url() + "/clip.mp4", half), half);
    EXPECT_EQ(f.press().taskbar(), Shown{}) << "a finished download left the button showing";
    EXPECT_EQ(shown_while_held(server.base_url() + "/unknown.mp4", unknown), unknown);
    EXPECT_EQ(f.press().taskbar(), Shown{});

    fail_download();
    EXPECT_EQ(f.press().taskbar().state, State::error);
    testing::internal::CaptureStdout();
    press(f.an1);
    testing::internal::GetCapturedStdout();
    EXPECT_EQ(f.press().taskbar(), Shown{}) << "the next press did not clear the error";
}

#ifdef __WXMSW__
// The taskbar as the program tells it what a window's button shows: what it was told of each window,
// a line a call ("SetProgressState 2", "SetProgressValue 65536 of 131072"). Neither Windows nor Wine
// tells a program what a button shows, and Wine notes each of these calls only once a process.
class TaskbarStandIn : public vanteo::test::Unowned<ITaskbarList3> {
public:
    TaskbarStandIn() : Unowned(__uuidof(ITaskbarList3)) {}

    /// What the window was told since the last look. On the window's thread, which tells it.
    std::vector<std::string> told(HWND window) {
        std::vector<std::string> calls;
        for (const auto& [to, call] : std::exchange(told_, {}))
            if (to == window) calls.push_back(call);
        return calls;
    }

    HRESULT STDMETHODCALLTYPE SetProgressState(HWND window, TBPFLAG flags) override {
        told_.emplace_back(window, "SetProgressState " + std::to_string(flags));
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE SetProgressValue(HWND window, ULONGLONG done, ULONGLONG total) override {
        told_.emplace_back(window, "SetProgressValue " + std::to_string(done) + " of " + std::to_string(total));
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE HrInit() override { return S_OK; }
    HRESULT STDMETHODCALLTYPE AddTab(HWND) override { return S_OK; }
    HRESULT STDMETHODCALLTYPE DeleteTab(HWND) override { return S_OK; }
    HRESULT STDMETHODCALLTYPE ActivateTab(HWND) override { return S_OK; }
    HRESULT STDMETHODCALLTYPE SetActiveAlt(HWND) override { return S_OK; }
    HRESULT STDMETHODCALLTYPE MarkFullscreenWindow(HWND, BOOL) override { return S_OK; }
    HRESULT STDMETHODCALLTYPE RegisterTab(HWND, HWND) override { return S_OK; }
    HRESULT STDMETHODCALLTYPE UnregisterTab(HWND) override { return S_OK; }
    HRESULT STDMETHODCALLTYPE SetTabOrder(HWND, HWND) override { return S_OK; }
    HRESULT STDMETHODCALLTYPE SetTabActive(HWND, HWND, DWORD) override { return S_OK; }
    HRESULT STDMETHODCALLTYPE ThumbBarAddButtons(HWND, UINT, LPTHUMBBUTTON) override { return S_OK; }
    HRESULT STDMETHODCALLTYPE ThumbBarUpdateButtons(HWND, UINT, LPTHUMBBUTTON) override { return S_OK; }
    HRESULT STDMETHODCALLTYPE ThumbBarSetImageList(HWND, HIMAGELIST) override { return S_OK; }
    HRESULT STDMETHODCALLTYPE SetOverlayIcon(HWND, HICON, LPCWSTR) override { return S_OK; }
    HRESULT STDMETHODCALLTYPE SetThumbnailTooltip(HWND, LPCWSTR) override { return S_OK; }
    HRESULT STDMETHODCALLTYPE SetThumbnailClip(HWND, RECT*) override { return S_OK; }

private:
    std::vector<std::pair<HWND, std::string>> told_;
};

// The waiting window with the stand-in for the taskbar, from before the window is made.
class TaskbarButtonTest : public WaitingWindow {
protected:
    void SetUp() override {
        stand_in.emplace(__uuidof(TaskbarList), taskbar);
        WaitingWindow::SetUp();
    }
    void TearDown() override {
        WaitingWindow::TearDown();
        stand_in.reset();
    }

    TaskbarStandIn taskbar;
    std::optional<vanteo::test::StandIn> stand_in;
};

// Explorer, restarted (a crash, an update), makes the program's taskbar button anew, showing
// nothing, and says so to the window (TaskbarButtonCreated): the button is given again what it
// showed, while a download waits and at rest; a turn that changes nothing tells the taskbar nothing.
TEST_F(TaskbarButtonTest, AButtonMadeAnewIsGivenWhatItShowed) {
    using vanteo::taskbar::State;
    Frame& f = frame();
    const HWND handle = static_cast<HWND>(f.GetHandle());
    const UINT made_anew = RegisterWindowMessageW(L"TaskbarButtonCreated");
    const std::vector<std::string> half{"SetProgressState " + std::to_string(TBPF_NORMAL),
                                        "SetProgressValue " + std::to_string(kHalf) + " of " + std::to_string(2 * kHalf)};

    vanteo::res_video = server.base_url() + "/clip.mp4";
    std::vector<std::string> while_held, unchanged, again;
    press_while_held(f.an3, midway, [&] {
        taskbar_when({State::fraction, kHalf, 2 * kHalf});
        vanteo::test::on_window_thread([&] { while_held = taskbar.told(handle); });
        after_window_turns();
        vanteo::test::on_window_thread([&] { unchanged = taskbar.told(handle); });
        // Handled at the window's next turn, before it returns.
        DWORD_PTR result = 0;
        SendMessageTimeoutW(handle, made_anew, 0, 0, SMTO_NORMAL, 10000, &result);
        vanteo::test::on_window_thread([&] { again = taskbar.told(handle); });
    });
    ASSERT_GE(while_held.size(), 2u) << "the taskbar was not told of the download";
    EXPECT_EQ(std::vector<std::string>(while_held.end() - 2, while_held.end()), half);
    EXPECT_EQ(unchanged, std::vector<std::string>{}) << "turns that changed nothing told the taskbar";
    EXPECT_EQ(again, half) << "while the download waits";

    fail_download();
    ASSERT_EQ(f.press().taskbar().state, State::error);
    taskbar.told(handle);
    SendMessageW(handle, made_anew, 0, 0);
    EXPECT_EQ(taskbar.told(handle), std::vector<std::string>{"SetProgressState " + std::to_string(TBPF_ERROR)})
        << "at rest, after a failed download";
}
#endif

}  // namespace
