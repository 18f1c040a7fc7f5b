// The real program, built with its notice host on a local HTTPS server, started as a user would.
#include "files.h"
#include "test_server.h"

#include <gtest/gtest.h>

#ifdef _WIN32
#define WIN32_LEAN_AND_MEAN
#include <windows.h>
#else
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#endif

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#ifndef _WIN32
// Last: Xlib's macros (None, Status, Success) would break the headers above.
#include <X11/Xlib.h>

extern char** environ;
#endif

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using vanteo::test::read_file;
using vanteo::test::shared_pki;
using vanteo::test::TestServer;
using vanteo::test::write_file;

struct Outcome {
    int status = -1;        // exit status, or -1 when it did not exit by itself
    bool window = false;    // its window appeared
    std::string error;      // what it wrote to the standard error stream
};

#ifdef _WIN32

const fs::path kProgramName = "vanteo.exe";

// Windows looks up the browser by the address's scheme. Wine keeps no per-user classes in front of
// the machine's, so the stand-in takes the machine's place, and the old command is put back after.
class StandInBrowser {
public:
    explicit StandInBrowser(const fs::path& folder) {
        fs::copy_file(VANTEO_TEST_BROWSER, folder / "browser.exe", fs::copy_options::overwrite_existing);
        const std::wstring command = L"\"" + (folder / "browser.exe").wstring() + L"\" \"%1\"";
        for (const wchar_t* scheme : {L"http", L"https"}) {
            const std::wstring key = std::wstring(scheme) + L"\\shell\\open\\command";
            std::optional<std::wstring> old;
            wchar_t value[2048];
            DWORD size = sizeof value;
            if (RegGetValueW(HKEY_CLASSES_ROOT, key.c_str(), nullptr, RRF_RT_REG_SZ, nullptr, value, &size) ==
                ERROR_SUCCESS)
                old = value;
            saved_.emplace_back(key, old);
            set(key, command);
        }
    }
    ~StandInBrowser() {
        for (const auto& [key, old] : saved_) {
            if (old)
                set(key, *old);
            else
                RegDeleteKeyValueW(HKEY_CLASSES_ROOT, key.c_str(), nullptr);
        }
    }
    StandInBrowser(const StandInBrowser&) = delete;
    StandInBrowser& operator=(const StandInBrowser&) = delete;

private:
    static void set(const std::wstring& key, const std::wstring& value) {
        HKEY handle = nullptr;
        if (RegCreateKeyExW(HKEY_CLASSES_ROOT, key.c_str(), 0, nullptr, 0, KEY_SET_VALUE, nullptr, &handle, nullptr) !=
            ERROR_SUCCESS)
            throw std::runtime_error("cannot register the stand-in browser");
        RegSetValueExW(handle, nullptr, 0, REG_SZ, reinterpret_cast<const BYTE*>(value.c_str()),
                       static_cast<DWORD>((value.size() + 1) * sizeof(wchar_t)));
        RegCloseKey(handle);
    }
    std::vector<std::pair<std::wstring, std::optional<std::wstring>>> saved_;
};

// The program's visible top-level window with its title, if it has one now.
HWND program_window(DWORD process) {
    struct Search {
        DWORD process;
        HWND found = nullptr;
    } search{process};
    EnumWindows(
        [](HWND window, LPARAM data) -> BOOL {
            auto& s = *reinterpret_cast<Search*>(data);
            DWORD owner = 0;
            GetWindowThreadProcessId(window, &owner);
            wchar_t title[64] = L"";
            GetWindowTextW(window, title, 64);
            if (owner != s.process || !IsWindowVisible(window) || std::wstring(title) != L"Vanteo\xFF01") return TRUE;
            s.found = window;
            return FALSE;
        },
        reinterpret_cast<LPARAM>(&search));
    return search.found;
}

// Starts the program in `folder`, closes its window if one appears, and waits for it to end.
Outcome run_program(const fs::path& program, const fs::path& folder) {
    SECURITY_ATTRIBUTES inherited{sizeof inherited, nullptr, TRUE};
    const HANDLE error = CreateFileW((folder / "stderr").c_str(), GENERIC_WRITE, FILE_SHARE_READ, &inherited,
                                     CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
    STARTUPINFOW startup{};
    startup.cb = sizeof startup;
    startup.dwFlags = STARTF_USESTDHANDLES;
    startup.hStdError = error;
    std::wstring command = L"\"" + program.wstring() + L"\"";
    PROCESS_INFORMATION process{};
    const BOOL started = CreateProcessW(program.c_str(), command.data(), nullptr, nullptr, TRUE, 0, nullptr,
                                        folder.c_str(), &startup, &process);
    CloseHandle(error);
    if (!started) throw std::runtime_error("could not start " + program.u8string());

    Outcome result;
    for (const auto end = std::chrono::steady_clock::now() + 20s; std::chrono::steady_clock::now() < end;) {
        const bool ended = WaitForSingleObject(process.hProcess, 0) == WAIT_OBJECT_0;
        if (const HWND window = program_window(process.dwProcessId)) {
            result.window = true;
            PostMessageW(window, WM_CLOSE, 0, 0);
            break;
        }
        if (ended) break;
        std::this_thread::sleep_for(10ms);
    }
    if (WaitForSingleObject(process.hProcess, 20000) == WAIT_OBJECT_0) {
        DWORD code = 0;
        GetExitCodeProcess(process.hProcess, &code);
        result.status = static_cast<int>(code);
    } else {
        TerminateProcess(process.hProcess, 1);
        WaitForSingleObject(process.hProcess, INFINITE);
    }
    CloseHandle(process.hThread);
    CloseHandle(process.hProcess);
    result.error = read_file(folder / "stderr");
    return result;
}

#else

const fs::path kProgramName = "vanteo";

// A stand-in for the desktop's launcher, found on PATH as the real one is. Like a launcher that runs
// the browser in the foreground, it stays until the test lets it go.
class StandInBrowser {
public:
    explicit StandInBrowser(const fs::path& folder) {
        fs::create_directories(folder / "bin");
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
};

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

// Starts the program in `folder`, closes its window if one appears, and waits for it to end.
Outcome run_program(const fs::path& program, const fs::path& folder) {
    WindowWatch watch;
    const fs::path err = folder / "stderr";
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 2, err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    // Anything it might create lands there; the test's own folder stays, for its server's threads.
    posix_spawn_file_actions_addchdir_np(&actions, folder.c_str());
    const char* inherited = std::getenv("PATH");
    const std::string path = "PATH=" + (folder / "bin").string() + ":" + (inherited ? inherited : "/usr/bin:/bin");
    std::vector<std::string> env_text{path};
    for (char** e = environ; *e; ++e)
        if (std::string_view(*e).rfind("PATH=", 0) != 0) env_text.emplace_back(*e);
    std::vector<char*> env;
    for (auto& e : env_text) env.push_back(e.data());
    env.push_back(nullptr);
    std::string name = program.string();
    char* argv[] = {name.data(), nullptr};
    pid_t child = 0;
    const int spawned = posix_spawn(&child, name.c_str(), &actions, nullptr, argv, env.data());
    posix_spawn_file_actions_destroy(&actions);
    if (spawned != 0) throw std::runtime_error("could not start " + name);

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

#endif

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
    write_file(to, bytes);
    fs::permissions(to, fs::perms::owner_all);
}

class ProgramTest : public testing::Test {
protected:
    void SetUp() override {
        fs::create_directories(fs::path(VANTEO_TEST_CA_FILE).parent_path());
        fs::copy_file(shared_pki().ca_file(), VANTEO_TEST_CA_FILE, fs::copy_options::overwrite_existing);
        folder = vanteo::test::make_temp_dir("vanteo-program");
        browser.emplace(folder);
    }
    void TearDown() override {
        browser.reset();
        std::error_code ignored;
        fs::remove_all(folder, ignored);
    }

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
        write_program_for_port(folder / kProgramName, server->bind());
        server->start();
    }

    Outcome start_program() {
        // Nobody listens on the discard port.
        if (!fs::exists(folder / kProgramName)) write_program_for_port(folder / kProgramName, 9);
        return run_program(folder / kProgramName, folder);
    }

    // What the browser was asked to open. The program has ended; the launcher it started must
    // still be running, and is let go here.
    std::optional<std::string> opened(bool expected = false) {
        // A launcher started just before the program ended may still be on its way.
        for (int i = 0; expected && i < 200 && !fs::exists(folder / "opened"); ++i) std::this_thread::sleep_for(50ms);
        if (!fs::exists(folder / "opened")) return std::nullopt;
        EXPECT_FALSE(fs::exists(folder / "launcher-ended")) << "the program waited for its launcher";
        write_file(folder / "release", "");
        for (int i = 0; i < 200 && !fs::exists(folder / "launcher-ended"); ++i) std::this_thread::sleep_for(50ms);
        EXPECT_EQ(read_file(folder / "arguments"), "1");
        const std::string text = read_file(folder / "opened");
        for (const char* name : {"opened", "arguments", "release", "launcher-ended"}) fs::remove(folder / name);
        return text;
    }

    fs::path folder;
    std::optional<StandInBrowser> browser;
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
#ifdef _WIN32
        // Windows hands the address to the browser inside the quotes of a command line, where a
        // quote of its own would end it and start more arguments.
        {"a quote cannot add arguments", R"(https://x.example/a"b --evil)", 200, "https://x.example/a%22b --evil"},
#else
        {"a quote cannot add arguments", R"(https://x.example/a"b --evil)", 200, R"(https://x.example/a"b --evil)"},
#endif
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
    Outcome run = start_program();
    EXPECT_FALSE(run.window);
    EXPECT_NE(run.status, 0);
    EXPECT_NE(run.error, "");

    // A certificate the build does not trust.
    const auto& untrusted = vanteo::test::untrusted_certs().front();
    server = std::make_unique<TestServer>(shared_pki().issue("untrusted", untrusted.spec));
    server->routes().Get("/p/update/d/update/git/raw/master/README.md",
                         [](const httplib::Request&, httplib::Response& res) { res.set_content("", "text/plain"); });
    start_server();
    run = start_program();
    EXPECT_FALSE(run.window);
    EXPECT_NE(run.status, 0);
    EXPECT_NE(run.error.find(untrusted.refusal), std::string::npos) << run.error;
    EXPECT_EQ(opened(), std::nullopt);
}

}  // namespace
