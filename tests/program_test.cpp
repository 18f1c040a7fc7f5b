// The real program, built with its notice host on a local HTTPS server, started as a user would.
#include "app/layout.h"
#include "pictures.h"
#include "files.h"
#include "groups.h"
#include "test_server.h"

#include <gtest/gtest.h>

#ifdef _WIN32
#include "platform/wide_win.h"
#else
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#endif

#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <mutex>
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
using vanteo::test::Gate;
using vanteo::test::TestServer;
using vanteo::test::write_file;

struct Outcome {
    int status = -1;        // exit status, or -1 when it did not exit by itself
    bool window = false;    // its window appeared
    std::string output;     // what it wrote to the standard output stream
    std::string error;      // what it wrote to the standard error stream
    std::vector<std::string> boxes;   // the texts of the message boxes it showed, each closed then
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

using vanteo::platform::utf8_from;
using vanteo::platform::wide_from;

// A window's text as another process reads it: asked, with a limit, since the program's thread may
// be busy in a handler.
std::optional<std::wstring> text_of(HWND window) {
    wchar_t text[1024] = L"";
    DWORD_PTR copied = 0;
    if (!SendMessageTimeoutW(window, WM_GETTEXT, std::size(text), reinterpret_cast<LPARAM>(text), SMTO_ABORTIFHUNG,
                             500, &copied))
        return std::nullopt;
    return std::wstring(text, copied);
}

std::wstring class_of(HWND window) {
    wchar_t name[64] = L"";
    GetClassNameW(window, name, static_cast<int>(std::size(name)));
    return name;
}

// Window classes are named in any case ("Static", "STATIC").
bool is_class(HWND window, const wchar_t* name) {
    return CompareStringOrdinal(class_of(window).c_str(), -1, name, -1, TRUE) == CSTR_EQUAL;
}

struct WindowSearch {
    DWORD process;
    const wchar_t *window_class, *title;
    std::vector<HWND> found;
};

// The callbacks are CALLBACK (stdcall) functions, not lambdas: a lambda converts only to a pointer of the
// default calling convention, which on 32-bit Windows is another one.
BOOL CALLBACK note_window(HWND window, LPARAM data) {
    auto& s = *reinterpret_cast<WindowSearch*>(data);
    DWORD owner = 0;
    GetWindowThreadProcessId(window, &owner);
    if (owner != s.process || !IsWindowVisible(window)) return TRUE;
    if (s.window_class && class_of(window) != s.window_class) return TRUE;
    wchar_t text[64] = L"";
    GetWindowTextW(window, text, 64);
    if (s.title && std::wstring(text) != s.title) return TRUE;
    s.found.push_back(window);
    return TRUE;
}

// The process's visible top-level windows of a window class ("#32770": message boxes), or with a title.
std::vector<HWND> top_windows(DWORD process, const wchar_t* window_class, const wchar_t* title = nullptr) {
    WindowSearch search{process, window_class, title, {}};
    EnumWindows(note_window, reinterpret_cast<LPARAM>(&search));
    return search.found;
}

// The program's main window, if it shows one now.
HWND program_window(DWORD process) {
    const auto found = top_windows(process, nullptr, L"Vanteo\xFF01");
    for (HWND window : found)
        if (class_of(window) != L"#32770") return window;
    return nullptr;
}

BOOL CALLBACK note_child(HWND child, LPARAM data) {
    reinterpret_cast<std::vector<HWND>*>(data)->push_back(child);
    return TRUE;
}

std::vector<HWND> children(HWND parent) {
    std::vector<HWND> found;
    EnumChildWindows(parent, note_child, reinterpret_cast<LPARAM>(&found));
    return found;
}

// A message box's text: what its static controls show.
std::string box_text(HWND box) {
    std::wstring text;
    for (HWND child : children(box))
        if (is_class(child, L"Static"))
            if (const auto part = text_of(child); part && !part->empty()) text += *part + L"\n";
    return utf8_from(text);
}

// Reads and closes the message boxes the process shows now; whether there was one.
bool close_boxes(DWORD process, Outcome& outcome) {
    bool closed = false;
    for (HWND box : top_windows(process, L"#32770")) {
        const std::string text = box_text(box);
        if (text.empty()) continue;   // still being filled in
        outcome.boxes.push_back(text);
        PostMessageW(box, WM_CLOSE, 0, 0);
        for (int i = 0; i < 500 && IsWindow(box); ++i) std::this_thread::sleep_for(10ms);
        closed = true;
    }
    return closed;
}

// The program's window as the test drives it from outside, as a user would.
class ProgramWindow {
public:
    explicit ProgramWindow(HWND window) : window_(window) { GetWindowThreadProcessId(window, &process_); }

    HWND control(const wchar_t* window_class, const wchar_t* text = nullptr) const {
        for (HWND child : children(window_)) {
            if (!is_class(child, window_class)) continue;
            if (!text || text_of(child) == std::optional<std::wstring>(text)) return child;
        }
        throw std::runtime_error("the window has no such control");
    }
    void type_link(const std::wstring& text) const {
        SendMessageW(control(L"Edit"), WM_SETTEXT, 0, reinterpret_cast<LPARAM>(text.c_str()));
    }
    void type_link(const std::string& text) const { type_link(wide_from(text)); }
    void press(const wchar_t* label) const { PostMessageW(control(L"Button", label), BM_CLICK, 0, 0); }
    void press(const vanteo::layout::Control& button) const { press(wide_from(button.text).c_str()); }
    /// Asks the window to close, as its close box does.
    void close() const { PostMessageW(window_, WM_SYSCOMMAND, SC_CLOSE, 0); }
    /// Waits, within a generous limit, for the status label to show `text`.
    bool wait_for_status(const wchar_t* text) const {
        for (int i = 0; i < 2000; ++i, std::this_thread::sleep_for(10ms))
            for (HWND child : children(window_))
                if (is_class(child, L"Static") && text_of(child) == std::optional<std::wstring>(text))
                    return true;
        return false;
    }
    /// Waits, within a generous limit, for a message box, and reads and closes it.
    bool wait_for_box(Outcome& outcome) const {
        for (int i = 0; i < 2000; ++i, std::this_thread::sleep_for(10ms))
            if (close_boxes(process_, outcome)) return true;
        return false;
    }
    /// The cover preview's size on the screen, in pixels.
    SIZE preview() const {
        for (HWND child : children(window_)) {
            const LONG type = GetWindowLongW(child, GWL_STYLE) & SS_TYPEMASK;
            if (is_class(child, L"Static") && (type == SS_BITMAP || type == SS_ICON)) {
                RECT rect{};
                GetWindowRect(child, &rect);
                return {rect.right - rect.left, rect.bottom - rect.top};
            }
        }
        throw std::runtime_error("the window has no preview");
    }
    SIZE client() const {
        RECT rect{};
        GetClientRect(window_, &rect);
        return {rect.right, rect.bottom};
    }

private:
    HWND window_;
    DWORD process_ = 0;
};

enum class ErrorStream { file, none };

// Starts the program in `folder`; once its window appears, `drive` gets it, and then it is closed.
// Every message box that appears is read and closed. Waits for the program to end. With
// ErrorStream::none the program has no standard handles at all, as when Explorer starts it.
Outcome run_program(const fs::path& program, const fs::path& folder, ErrorStream stream = ErrorStream::file,
                    const std::function<void(const ProgramWindow&, Outcome&)>& drive = {}) {
    SECURITY_ATTRIBUTES inherited{sizeof inherited, nullptr, TRUE};
    HANDLE error = nullptr, output = nullptr;
    if (stream == ErrorStream::file) {
        error = CreateFileW((folder / "stderr").c_str(), GENERIC_WRITE, FILE_SHARE_READ, &inherited, CREATE_ALWAYS,
                            FILE_ATTRIBUTE_NORMAL, nullptr);
        output = CreateFileW((folder / "stdout").c_str(), GENERIC_WRITE, FILE_SHARE_READ, &inherited, CREATE_ALWAYS,
                             FILE_ATTRIBUTE_NORMAL, nullptr);
    }
    STARTUPINFOW startup{};
    startup.cb = sizeof startup;
    startup.dwFlags = STARTF_USESTDHANDLES;
    startup.hStdError = error;
    startup.hStdOutput = output;
    std::wstring command = L"\"" + program.wstring() + L"\"";
    PROCESS_INFORMATION process{};
    const BOOL started = CreateProcessW(program.c_str(), command.data(), nullptr, nullptr, error != nullptr, 0,
                                        nullptr, folder.c_str(), &startup, &process);
    if (error) CloseHandle(error);
    if (output) CloseHandle(output);
    if (!started)
        throw std::runtime_error("could not start " + program.u8string() + ": error " + std::to_string(GetLastError()));

    Outcome result;
    const DWORD id = process.dwProcessId;
    for (const auto end = std::chrono::steady_clock::now() + 20s; std::chrono::steady_clock::now() < end;) {
        const bool ended = WaitForSingleObject(process.hProcess, 0) == WAIT_OBJECT_0;
        close_boxes(id, result);
        if (const HWND window = program_window(id)) {
            result.window = true;
            if (drive) drive(ProgramWindow(window), result);
            PostMessageW(window, WM_CLOSE, 0, 0);
            break;
        }
        if (ended) break;
        std::this_thread::sleep_for(10ms);
    }
    // The program ends only once a box it shows is closed.
    for (int i = 0; i < 2000 && WaitForSingleObject(process.hProcess, 10) == WAIT_TIMEOUT; ++i) close_boxes(id, result);
    if (WaitForSingleObject(process.hProcess, 0) == WAIT_OBJECT_0) {
        DWORD code = 0;
        GetExitCodeProcess(process.hProcess, &code);
        result.status = static_cast<int>(code);
    } else {
        TerminateProcess(process.hProcess, 1);
        WaitForSingleObject(process.hProcess, INFINITE);
    }
    CloseHandle(process.hThread);
    CloseHandle(process.hProcess);
    if (stream == ErrorStream::file) {
        result.error = read_file(folder / "stderr");
        result.output = read_file(folder / "stdout");
    }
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

// Runs a program found on PATH and waits for it to end; whether it ended well.
bool run_command(std::vector<std::string> arguments) {
    std::vector<char*> argv;
    for (auto& argument : arguments) argv.push_back(argument.data());
    argv.push_back(nullptr);
    pid_t child = 0;
    if (posix_spawnp(&child, argv[0], nullptr, nullptr, argv.data(), environ) != 0) return false;
    int status = 0;
    return waitpid(child, &status, 0) == child && WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

// The program's window as the test drives it from outside, as a user would: xdotool's clicks and
// keys at the places the layout table gives (without a window manager the panel fills the window).
class ProgramWindow {
public:
    ProgramWindow(Window window, WindowWatch& watch) : window_(window), watch_(watch) {}

    void type_link(const std::string& text) const {
        click(vanteo::layout::kLinkBox);
        if (!run_command({"xdotool", "type", "--delay", "5", "--", text})) throw std::runtime_error("xdotool failed");
    }
    void press(const vanteo::layout::Control& button) const { click(button); }
    /// Asks the window to close, as a window manager's close box does.
    void close() const { watch_.close(window_); }

private:
    void click(const vanteo::layout::Control& c) const {
        // Without --sync, which waits for ever when the pointer is there already.
        if (!run_command({"xdotool", "mousemove", "--window", std::to_string(window_),
                          std::to_string(c.x + c.width / 2), std::to_string(c.y + c.height / 2), "click", "1"}))
            throw std::runtime_error("xdotool failed");
    }

    Window window_;
    WindowWatch& watch_;
};

// Starts the program in `folder`; once its window appears, `drive` gets it, and then it is closed.
// Waits for the program to end.
Outcome run_program(const fs::path& program, const fs::path& folder,
                    const std::function<void(const ProgramWindow&, Outcome&)>& drive = {}) {
    WindowWatch watch;
    const fs::path err = folder / "stderr", out = folder / "stdout";
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 1, out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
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
        if (drive) drive(ProgramWindow(*window, watch), result);
        watch.close(*window);
    }
    for (int i = 0; i < 2000 && running(); ++i) std::this_thread::sleep_for(10ms);
    if (!ended) {
        kill(child, SIGKILL);
        waitpid(child, &status, 0);
    } else if (WIFEXITED(status)) {
        result.status = WEXITSTATUS(status);
    }
    result.output = read_file(out);
    result.error = read_file(err);
    return result;
}

#endif

// Waits, within a generous limit, for the program to have written `line` to its standard output.
bool wait_for_output(const fs::path& folder, const std::string& line) {
    // Windows' C runtime ends the lines of a stream in text mode with CR LF.
    for (int i = 0; i < 2000; ++i, std::this_thread::sleep_for(10ms)) {
        const std::string output = "\n" + read_file(folder / "stdout");
        if (output.find("\n" + line + "\n") != std::string::npos || output.find("\n" + line + "\r\n") != std::string::npos)
            return true;
    }
    return false;
}

// The test build of the program holds its notice and service addresses with a placeholder port; a
// copy with the port written in asks a server that took whatever port was free.
void write_program_for_port(const fs::path& to, int port) {
    std::string bytes = read_file(VANTEO_TEST_PROGRAM);
    char digits[8];
    std::snprintf(digits, sizeof digits, "%05d", port);
    for (const std::string path : {"/p/update/", "/video/?url="}) {
        const std::string marker = "https://" VANTEO_TEST_NOTICE_HOST + path;
        const size_t at = bytes.find(marker);
        if (at == std::string::npos || bytes.find(marker, at + 1) != std::string::npos)
            throw std::runtime_error("no single " + path + " address in " VANTEO_TEST_PROGRAM);
        bytes.replace(at + marker.find(":00000") + 1, 5, digits);
    }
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
    // An empty notice, and a service whose answer names a cover of w × h and a video titled 片段;
    // the service's answer waits at `answer`, the video after its first half at `midway`, when given.
    void serve_service(int cover_width = 1280, int cover_height = 720, Gate* answer = nullptr, Gate* midway = nullptr) {
        server = std::make_unique<TestServer>();
        auto& r = server->routes();
        r.Get("/p/update/d/update/git/raw/master/README.md",
              [](const httplib::Request&, httplib::Response& res) { res.set_content("", "text/plain"); });
        // The server itself, which outlives its handlers, where `server` is reset before it stops.
        r.Get("/video/", [host = server.get(), answer](const httplib::Request&, httplib::Response& res) {
            if (answer) answer->pass();
            res.set_content(R"({"code": 200, "cover": ")" + host->base_url() + R"(/cover.bmp", "url": ")" +
                                host->base_url() + R"(/clip.mp4", "title": "片段"})",
                            "application/json");
        });
        r.Get("/cover.bmp", [=](const httplib::Request&, httplib::Response& res) {
            res.set_content(vanteo::test::whole_bmp(cover_width, cover_height), "image/bmp");
        });
        if (midway) {
            r.Get("/clip.mp4", [midway](const httplib::Request&, httplib::Response& res) {
                res.set_content_provider(2 * kHalf, "video/mp4", [midway](size_t offset, size_t, httplib::DataSink& sink) {
                    if (offset == kHalf) midway->pass();
                    const std::string half(kHalf, 'v');
                    return sink.write(half.data(), half.size());
                });
            });
        } else {
            r.Get("/clip.mp4", [](const httplib::Request&, httplib::Response& res) { res.set_content("clip", "video/mp4"); });
        }
        start_server();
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

    static constexpr size_t kHalf = 256 * 1024;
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
VANTEO_IN_GROUP(ProgramTest, EmptyNoticeShowsTheWindowAndClosingItEndsTheProgram, road);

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

// A close asked for while the program waits on the network ends the waiting request and the program
// at once, as a close at rest does: the server still holds the transfer when the program has ended.
// A transfer ended so is no failure (no report), no "下载完成" is written, an older file of the name
// stays as it was, and nothing of the download is left.
TEST_F(ProgramTest, ClosingWhileItWaitsEndsTheProgramAtOnce) {
    const struct {
        const char* when;
        bool midway;   // through the download, else the service's answer
    } rows[] = {{"waiting for the service's answer", false}, {"midway through the download", true}};
    for (const auto& row : rows) {
        SCOPED_TRACE(row.when);
        Gate hold;
        hold.arm();
        serve_service(1280, 720, row.midway ? nullptr : &hold, row.midway ? &hold : nullptr);
        write_file(folder / fs::u8path("片段.mp4"), "an older copy");
        bool held = false;
#ifdef _WIN32
        const Outcome run = run_program(folder / kProgramName, folder, ErrorStream::file,
                                        [&](const ProgramWindow& window, Outcome&) {
#else
        const Outcome run = run_program(folder / kProgramName, folder, [&](const ProgramWindow& window, Outcome&) {
#endif
            window.type_link("https://v.example/AbC12/");
            window.press(vanteo::layout::kAnalyse);
            if (row.midway) {
                ASSERT_TRUE(wait_for_output(folder, "gogogogogogogo")) << "the analysis did not succeed";
                window.press(vanteo::layout::kSaveVideo);
            }
            held = hold.wait_for_arrival();
            window.close();
        });
        const bool let_go = hold.timed_out();
        hold.open();
        server.reset();
        EXPECT_TRUE(held) << "the transfer did not reach the server";
        EXPECT_FALSE(let_go) << "the program ended only once the server had let the transfer go";
        EXPECT_TRUE(run.window);
        EXPECT_EQ(run.status, 0);
        EXPECT_EQ(run.error, "");
        EXPECT_EQ(run.output.find("下载完成"), std::string::npos) << run.output;
        EXPECT_TRUE(read_file(folder / fs::u8path("片段.mp4")) == "an older copy") << "the older copy was replaced";
        for (const auto& entry : fs::directory_iterator(folder)) {
            const std::string name = entry.path().filename().u8string();
            EXPECT_FALSE(name.rfind(".vanteo-", 0) == 0 || entry.path().extension() == ".part") << name << " was left";
        }
    }
}

TEST_F(ProgramTest, NoticeThatCannotBeAskedEndsTheStart) {
    // It ends by itself, with no message box: its report is on the error stream the test reads.
    Outcome run = start_program();
    EXPECT_FALSE(run.window);
    EXPECT_EQ(run.status, 1);
    EXPECT_NE(run.error, "");
    EXPECT_TRUE(run.boxes.empty());
}
VANTEO_IN_GROUP(ProgramTest, NoticeThatCannotBeAskedEndsTheStart, road);

#ifdef _WIN32
// Started from Explorer, the program has no standard handles and its reports would reach no one, so
// each is shown in a message box too: what failed in plain words, then the technical report. At start
// the program ends once the box is closed. With the handles given, as from a console or a harness,
// nothing changes: no box.
TEST_F(ProgramTest, FailuresAreShownWhereNoErrorStreamIsRead) {
    write_program_for_port(folder / kProgramName, 9);   // nobody asks for the notice there
    Outcome run = run_program(folder / kProgramName, folder, ErrorStream::none);
    EXPECT_FALSE(run.window);
    EXPECT_EQ(run.status, 1);
    ASSERT_EQ(run.boxes.size(), 1u);
    EXPECT_NE(run.boxes[0].find("无法获取启动通知"), std::string::npos) << run.boxes[0];
    EXPECT_NE(run.boxes[0].find("vanteo::http::Error"), std::string::npos) << run.boxes[0];

    // Where the video is to be saved, a folder of that name stands: the file cannot be written there.
    serve_service();
    fs::create_directory(folder / fs::u8path("片段.mp4"));
    for (const ErrorStream stream : {ErrorStream::none, ErrorStream::file}) {
        SCOPED_TRACE(stream == ErrorStream::none ? "no standard handles" : "an error stream");
        run = run_program(folder / kProgramName, folder, stream, [&](const ProgramWindow& window, Outcome& outcome) {
            window.type_link(L"复制打开抖音 https://v.example/AbC12/");
            window.press(L"解析视频");
            ASSERT_TRUE(window.wait_for_status(L"解析完成"));
            window.press(L"下载视频");
            if (stream == ErrorStream::none) {
                EXPECT_TRUE(window.wait_for_box(outcome));
            } else {
                for (int i = 0; i < 2000 && read_file(folder / "stderr").find("cannot replace") == std::string::npos; ++i)
                    std::this_thread::sleep_for(10ms);
            }
            EXPECT_TRUE(window.wait_for_status(L"正在下载"));
        });
        EXPECT_TRUE(run.window);
        EXPECT_EQ(run.status, 0);
        if (stream == ErrorStream::none) {
            ASSERT_EQ(run.boxes.size(), 1u);
            EXPECT_NE(run.boxes[0].find("文件无法写入这个文件夹"), std::string::npos) << run.boxes[0];
            EXPECT_NE(run.boxes[0].find("cannot replace"), std::string::npos) << run.boxes[0];
        } else {
            EXPECT_TRUE(run.boxes.empty());
            EXPECT_NE(run.error.find("cannot replace"), std::string::npos) << run.error;
        }
    }
}
VANTEO_IN_GROUP(ProgramTest, FailuresAreShownWhereNoErrorStreamIsRead, road);

// Windows' display scale, as Control Panel sets it, for the programs started while it lives.
class DisplayScale {
public:
    explicit DisplayScale(DWORD dots_per_inch) {
        if (RegOpenKeyExW(HKEY_CURRENT_USER, L"Control Panel\\Desktop", 0, KEY_QUERY_VALUE | KEY_SET_VALUE, &key_) !=
            ERROR_SUCCESS)
            throw std::runtime_error("cannot open the desktop's settings");
        DWORD size = sizeof old_;
        had_ = RegQueryValueExW(key_, L"LogPixels", nullptr, nullptr, reinterpret_cast<BYTE*>(&old_), &size) ==
               ERROR_SUCCESS;
        RegSetValueExW(key_, L"LogPixels", 0, REG_DWORD, reinterpret_cast<const BYTE*>(&dots_per_inch),
                       sizeof dots_per_inch);
    }
    ~DisplayScale() {
        if (had_)
            RegSetValueExW(key_, L"LogPixels", 0, REG_DWORD, reinterpret_cast<const BYTE*>(&old_), sizeof old_);
        else
            RegDeleteValueW(key_, L"LogPixels");
        RegCloseKey(key_);
    }
    DisplayScale(const DisplayScale&) = delete;
    DisplayScale& operator=(const DisplayScale&) = delete;

private:
    HKEY key_ = nullptr;
    DWORD old_ = 0;
    bool had_ = false;
};

// The layout grows with the display's scale, and so does the preview's box: the cover fills it at
// 150 % and 200 % as at 100 %.
TEST_F(ProgramTest, CoverFillsItsBoxAtEveryDisplayScale) {
    serve_service(1280, 720);
    for (const int dpi : {96, 144, 192}) {
        SCOPED_TRACE(std::to_string(dpi) + " dots per inch");
        const DisplayScale scale(static_cast<DWORD>(dpi));
        SIZE preview{}, client{};
        const Outcome run = run_program(folder / kProgramName, folder, ErrorStream::file,
                                        [&](const ProgramWindow& window, Outcome&) {
                                            window.type_link(L"https://v.example/AbC12/");
                                            window.press(L"解析视频");
                                            ASSERT_TRUE(window.wait_for_status(L"解析完成"));
                                            preview = window.preview();
                                            client = window.client();
                                        });
        EXPECT_EQ(run.status, 0) << run.error;
        const int side = MulDiv(300, dpi, 96);
        EXPECT_EQ(preview.cx, side);
        EXPECT_EQ(preview.cy, static_cast<int>(720.0 / 1280.0 * side));
        // The window's layout took the scale too.
        EXPECT_GE(client.cx, MulDiv(430, dpi, 96));
    }
}
#endif

}  // namespace
