// The real program, built with its notice host on a local HTTPS server, started as a user would.
#include "files.h"
#include "test_server.h"

#include <cstdio>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <spawn.h>
#include <sys/wait.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <thread>

// Last: Xlib's macros (None, Status, Success) would break the headers above.
#include <X11/Xlib.h>

extern char** environ;

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using vanteo::test::shared_pki;
using vanteo::test::read_file;
using vanteo::test::TestServer;


// Sees every top-level window that appears on the display while it lives.
class WindowWatch {
public:
    WindowWatch() : display_(XOpenDisplay(nullptr)) {
        if (!display_) throw std::runtime_error("no X display: run under xvfb-run");
        // A window may be gone by the time its title is asked for.
        XSetErrorHandler([](Display*, XErrorEvent*) { return 0; });
        XSelectInput(display_, DefaultRootWindow(display_), SubstructureNotifyMask);
        XSync(display_, False);
    }
    ~WindowWatch() { XCloseDisplay(display_); }

    /// The first window mapped with the program's title, waiting up to `limit` while `running()`.
    template <typename Running>
    std::optional<Window> mapped(std::chrono::milliseconds limit, Running running) {
        const auto end = std::chrono::steady_clock::now() + limit;
        for (bool last = false; !last && std::chrono::steady_clock::now() < end;) {
            last = !running();   // one more look at what it mapped before it ended
            while (XPending(display_)) {
                XEvent event;
                XNextEvent(display_, &event);
                if (event.type == MapNotify && title(event.xmap.window) == "Vanteo！") return event.xmap.window;
            }
            std::this_thread::sleep_for(10ms);
        }
        return std::nullopt;
    }

    /// Asks the window to close, as a window manager's close box does.
    void close(Window window) {
        XEvent event{};
        event.xclient.type = ClientMessage;
        event.xclient.window = window;
        event.xclient.message_type = XInternAtom(display_, "WM_PROTOCOLS", False);
        event.xclient.format = 32;
        event.xclient.data.l[0] = static_cast<long>(XInternAtom(display_, "WM_DELETE_WINDOW", False));
        event.xclient.data.l[1] = CurrentTime;
        XSendEvent(display_, window, False, NoEventMask, &event);
        XFlush(display_);
    }

private:
    std::string title(Window window) {
        Atom type;
        int format;
        unsigned long count, after;
        unsigned char* data = nullptr;
        const Atom name = XInternAtom(display_, "_NET_WM_NAME", False);
        const Atom utf8 = XInternAtom(display_, "UTF8_STRING", False);
        std::string text;
        if (XGetWindowProperty(display_, window, name, 0, 256, False, utf8, &type, &format, &count, &after, &data) ==
                Success && data) {
            text.assign(reinterpret_cast<char*>(data), count);
            XFree(data);
        }
        return text;
    }

    Display* display_;
};

struct Outcome {
    int status = -1;        // exit status, or -1 when it did not exit by itself
    bool window = false;    // its window appeared
    std::string error;      // what it wrote to the standard error stream
};

// The test build of the program holds its notice address with a placeholder port; a copy with the
// port written in asks a server that took whatever port was free.
void write_program_for_port(const fs::path& to, int port) {
    std::string bytes = read_file(VANTEO_TEST_PROGRAM);
    const std::string marker = "https://" VANTEO_TEST_NOTICE_HOST "/p/update/";
    const size_t at = bytes.find(marker);
    if (at == std::string::npos || bytes.find(marker, at + 1) != std::string::npos)
        throw std::runtime_error("no single notice address in " VANTEO_TEST_PROGRAM);
    char digits[8];
    std::snprintf(digits, sizeof digits, "%05d", port);
    const size_t placeholder = at + marker.find(":00000") + 1;
    bytes.replace(placeholder, 5, digits);
    vanteo::test::write_file(to, bytes);
    fs::permissions(to, fs::perms::owner_all);
}

class ProgramTest : public testing::Test {
protected:
    void SetUp() override {
        fs::create_directories(fs::path(VANTEO_TEST_CA_FILE).parent_path());
        fs::copy_file(shared_pki().ca_file(), VANTEO_TEST_CA_FILE, fs::copy_options::overwrite_existing);
        folder = vanteo::test::make_temp_dir("vanteo-program");
        fs::create_directories(folder / "bin");
        // A stand-in for the desktop's launcher, found on PATH as the real one is. Like a launcher
        // that runs the browser in the foreground, it stays until the test lets it go.
        std::ofstream launcher(folder / "bin" / "xdg-open");
        const std::string at = folder.string();
        launcher << "#!/bin/sh\n"
                 << "printf '%s' \"$#\" > '" << at << "/arguments'\n"
                 << "printf '%s' \"$*\" > '" << at << "/opened.part' && mv '" << at << "/opened.part' '" << at
                 << "/opened'\n"
                 << "while [ ! -e '" << at << "/release' ]; do sleep 0.05; done\n"
                 << "touch '" << at << "/launcher-ended'\n";
        launcher.close();
        fs::permissions(folder / "bin" / "xdg-open", fs::perms::owner_all);
    }
    void TearDown() override { fs::remove_all(folder); }

    void serve(const std::string& notice, int status = 200, const char* type = "text/plain; charset=utf-8") {
        server = std::make_unique<TestServer>();
        server->routes().Get("/p/update/d/update/git/raw/master/README.md",
                             [=](const httplib::Request& req, httplib::Response& res) {
                                 res.status = req.get_param_value("download") == "false" ? status : 400;
                                 res.set_content(notice, type);
                             });
        start_server();
    }
    void start_server() {
        write_program_for_port(folder / "vanteo", server->bind());
        server->start();
    }

    // Starts the program, closes its window if one appears, and waits for it to end.
    Outcome start_program() {
        WindowWatch watch;
        const fs::path err = folder / "stderr";
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_addopen(&actions, 2, err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        // Anything it might create lands here; the test's own folder stays, for its server's threads.
        posix_spawn_file_actions_addchdir_np(&actions, folder.c_str());
        const char* inherited = std::getenv("PATH");
        const std::string path = "PATH=" + (folder / "bin").string() + ":" + (inherited ? inherited : "/usr/bin:/bin");
        std::vector<std::string> env_text{path};
        for (char** e = environ; *e; ++e)
            if (std::string_view(*e).rfind("PATH=", 0) != 0) env_text.emplace_back(*e);
        std::vector<char*> env;
        for (auto& e : env_text) env.push_back(e.data());
        env.push_back(nullptr);
        std::string program = (folder / "vanteo").string();
        if (!fs::exists(program)) write_program_for_port(program, 9);   // nobody listens there
        char* argv[] = {program.data(), nullptr};
        pid_t child = 0;
        const int spawned = posix_spawn(&child, program.c_str(), &actions, nullptr, argv, env.data());
        posix_spawn_file_actions_destroy(&actions);
        if (spawned != 0) throw std::runtime_error("could not start " + program);

        Outcome result;
        int status = 0;
        bool ended = false;
        const auto running = [&] { return ended || (ended = waitpid(child, &status, WNOHANG) == child), !ended; };
        if (const auto window = watch.mapped(20s, running)) {
            result.window = true;
            watch.close(*window);
        }
        for (int i = 0; i < 2000 && running(); ++i) std::this_thread::sleep_for(10ms);
        if (!ended) {
            kill(child, SIGKILL);
            waitpid(child, &status, 0);
        } else if (WIFEXITED(status)) {
            result.status = WEXITSTATUS(status);
        }
        result.error = read_file(err);
        return result;
    }

    // What the browser was asked to open. The program has ended; the launcher it started must
    // still be running, and is let go here.
    std::optional<std::string> opened(bool expected = false) {
        // A launcher started just before the program ended may still be on its way.
        for (int i = 0; expected && i < 200 && !fs::exists(folder / "opened"); ++i) std::this_thread::sleep_for(50ms);
        if (!fs::exists(folder / "opened")) return std::nullopt;
        EXPECT_FALSE(fs::exists(folder / "launcher-ended")) << "the program waited for its launcher";
        vanteo::test::write_file(folder / "release", "");
        for (int i = 0; i < 200 && !fs::exists(folder / "launcher-ended"); ++i) std::this_thread::sleep_for(50ms);
        EXPECT_EQ(read_file(folder / "arguments"), "1");
        const std::string text = read_file(folder / "opened");
        for (const char* name : {"opened", "arguments", "release", "launcher-ended"}) fs::remove(folder / name);
        return text;
    }


    fs::path folder;
    std::unique_ptr<TestServer> server;
};

TEST_F(ProgramTest, EmptyNoticeShowsTheWindowAndClosingItEndsTheProgram) {
    serve("");
    const Outcome run = start_program();
    EXPECT_TRUE(run.window);
    EXPECT_EQ(run.status, 0);
    EXPECT_EQ(opened(), std::nullopt);
    EXPECT_EQ(run.error, "");
}

TEST_F(ProgramTest, PublishedNoticeRetiresThisCopy) {
    const struct {
        const char* why;
        std::string notice;
        int status;
        std::optional<std::string> opened;
    } cases[] = {
        {"a web address goes to the browser unchanged", "https://x.example/new?v=2\n", 200,
         "https://x.example/new?v=2\n"},
        {"the scheme in capitals", "HTTP://x.example/", 200, "HTTP://x.example/"},
        {"shell characters reach the browser as text", "https://x.example/$(touch pwned);touch pwned2", 200,
         "https://x.example/$(touch pwned);touch pwned2"},
        {"a line end alone", "\n", 200, std::nullopt},
        {"a not-found page", "<html><body>404 Not Found</body></html>", 404, std::nullopt},
        {"not an address", "javascript:alert(1)", 200, std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.why);
        serve(c.notice, c.status);
        const Outcome run = start_program();
        EXPECT_FALSE(run.window);
        EXPECT_EQ(run.status, 0);
        EXPECT_EQ(run.error, "");
        EXPECT_EQ(opened(c.opened.has_value()), c.opened);
        EXPECT_FALSE(fs::exists(folder / "pwned") || fs::exists(folder / "pwned2"));
        server.reset();
    }
}

TEST_F(ProgramTest, NoticeThatCannotBeAskedEndsTheStart) {
    // Nobody on the port.
    Outcome run = start_program();
    EXPECT_FALSE(run.window);
    EXPECT_NE(run.status, 0);
    EXPECT_NE(run.error, "");

    // A certificate the build does not trust.
    server = std::make_unique<TestServer>(shared_pki().issue("untrusted", {{"localhost"}, {"127.0.0.1"}, true, false}));
    server->routes().Get("/p/update/d/update/git/raw/master/README.md",
                         [](const httplib::Request&, httplib::Response& res) { res.set_content("", "text/plain"); });
    start_server();
    run = start_program();
    EXPECT_FALSE(run.window);
    EXPECT_NE(run.status, 0);
    EXPECT_NE(run.error.find("certificate"), std::string::npos) << run.error;
    EXPECT_EQ(opened(), std::nullopt);
}

}  // namespace
