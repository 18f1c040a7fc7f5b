// Saves one address as a press on 下载视频 does, in the real window under X, while another thread
// asks the window's liveness over and over (the window manager's ping): prints the press's wall
// time and the slowest answer, for bench/download/run.
//
//   window_download ADDRESS TITLE [CA_FILE]   saves TITLE.mp4 beside this program
#include "analysis/result.h"
#include "app/app.h"
#include "app/frame.h"
#include "gui_support.h"
#include "screen.h"

#include <gdk/gdkx.h>
#include <gtk/gtk.h>
#include <wx/image.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <thread>

int main(int argc, char** argv) {
    if (argc != 3 && argc != 4) {
        std::fprintf(stderr, "usage: %s ADDRESS TITLE [CA_FILE]\n", argv[0]);
        return 2;
    }
    wxApp::SetInstance(new myApp(vanteo::Settings{}));
    int wx_argc = 1;
    if (!wxEntryStart(wx_argc, argv)) return 2;
    wxInitAllImageHandlers();
    int status = 1;
    {
        Frame* const frame = new Frame({"https://127.0.0.1:9/video/?url=", "", argc == 4 ? argv[3] : ""});
        frame->Show();
        if (!vanteo::test::settle_until([&] { return frame->IsShownOnScreen(); })) return 2;
        vanteo::res_video = argv[1];
        vanteo::res_title = argv[2];
        frame->an3->Enable();

        using Clock = std::chrono::steady_clock;
        std::atomic<bool> done{false}, watching{true};
        std::chrono::microseconds slowest{0};
        int asked = 0, unanswered = 0;
        vanteo::test::LivenessCheck check(GDK_WINDOW_XID(gtk_widget_get_window(frame->GetHandle())));
        std::thread watcher([&] {
            while (!done) {
                ++asked;
                if (const auto took = check.ask(std::chrono::milliseconds(1000)))
                    slowest = std::max(slowest, *took);
                else
                    ++unanswered;
            }
            watching = false;
        });
        std::freopen("/dev/null", "w", stdout);   // the handler's own lines
        const Clock::time_point start = Clock::now();
        vanteo::test::press(frame->an3);
        const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
        done = true;
        // The last ask is often on its way as the press ends: the window answers it in its loop, as
        // it would after any press, instead of leaving it to time out while this thread waits.
        vanteo::test::settle_until([&] { return !watching; });
        watcher.join();
        const bool saved = vanteo::test::utf8(frame->bq2->GetLabel()) == "下载完成";
        std::fprintf(stderr, "%.3f %.1f %d %d\n", seconds, slowest.count() / 1000.0, asked, unanswered);
        status = saved && unanswered == 0 ? 0 : 1;
        frame->Destroy();
    }
    wxEntryCleanup();
    return status;
}
