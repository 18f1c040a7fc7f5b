#include "user_input.h"

#include <atomic>
#include <chrono>
#include <stdexcept>
#include <string>
#include <thread>

#ifdef _WIN32
#define WIN32_LEAN_AND_MEAN
#include <windows.h>
#else
#include <X11/Xlib.h>
#include <X11/extensions/XTest.h>
#endif

namespace vanteo::test {

#ifdef _WIN32

namespace {

void send(INPUT* inputs, UINT count) {
    if (SendInput(count, inputs, sizeof(INPUT)) != count) throw std::runtime_error("SendInput refused the input");
}

}  // namespace

void click(const OnScreen& control) {
    if (!SetCursorPos(control.x, control.y)) throw std::runtime_error("cannot move the mouse");
    INPUT clicks[2]{};
    clicks[0].type = clicks[1].type = INPUT_MOUSE;
    clicks[0].mi.dwFlags = MOUSEEVENTF_LEFTDOWN;
    clicks[1].mi.dwFlags = MOUSEEVENTF_LEFTUP;
    send(clicks, 2);
}

void move_pointer(const OnScreen& place) {
    if (!SetCursorPos(place.x, place.y)) throw std::runtime_error("cannot move the mouse");
}

void press_alt_f4() {
    INPUT keys[4]{};
    const WORD order[] = {VK_MENU, VK_F4, VK_F4, VK_MENU};
    for (int i = 0; i < 4; ++i) {
        keys[i].type = INPUT_KEYBOARD;
        keys[i].ki.wVk = order[i];
        keys[i].ki.dwFlags = i < 2 ? 0 : KEYEVENTF_KEYUP;
    }
    send(keys, 4);
}

void click_through_x(const OnScreen& control) {
    // Wine starts a Linux program as it would a Windows one, but cannot wait for its end: the shell
    // leaves a file once xdotool's click is through.
    static std::atomic<int> clicks{0};
    const std::string done =
        "/tmp/vanteo-x-click-" + std::to_string(GetCurrentProcessId()) + "-" + std::to_string(++clicks);
    std::wstring seen = L"Z:" + std::wstring(done.begin(), done.end());
    for (wchar_t& c : seen)
        if (c == L'/') c = L'\\';
    const std::string script = "xdotool mousemove " + std::to_string(control.x) + " " +
                               std::to_string(control.y) + " click 1 && : > " + done;
    std::wstring command = L"sh -c \"" + std::wstring(script.begin(), script.end()) + L"\"";
    STARTUPINFOW startup{};
    startup.cb = sizeof startup;
    PROCESS_INFORMATION process{};
    if (!CreateProcessW(L"Z:\\bin\\sh", command.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, &startup,
                        &process))
        throw std::runtime_error("cannot start xdotool through Wine");
    CloseHandle(process.hThread);
    CloseHandle(process.hProcess);
    for (int tries = 0; GetFileAttributesW(seen.c_str()) == INVALID_FILE_ATTRIBUTES; ++tries) {
        if (tries == 2000) throw std::runtime_error("xdotool's click did not go through in 20 s");
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    DeleteFileW(seen.c_str());
}

void type_keys(const OnScreen&, std::string_view letters) {
    for (const char letter : letters) {
        INPUT keys[2]{};
        keys[0].type = keys[1].type = INPUT_KEYBOARD;
        keys[0].ki.wScan = keys[1].ki.wScan = static_cast<WORD>(letter);
        keys[0].ki.dwFlags = KEYEVENTF_UNICODE;
        keys[1].ki.dwFlags = KEYEVENTF_UNICODE | KEYEVENTF_KEYUP;
        send(keys, 2);
    }
}

#else

namespace {

// One X connection per call: the caller's thread is not the toolkit's.
class Connection {
public:
    Connection() : display_(XOpenDisplay(nullptr)) {
        if (!display_) throw std::runtime_error("no X display");
        int event = 0, error = 0, major = 0, minor = 0;
        if (!XTestQueryExtension(display_, &event, &error, &major, &minor)) {
            XCloseDisplay(display_);
            throw std::runtime_error("the X server has no XTEST extension");
        }
    }
    ~Connection() {
        // Once the server has answered, it has handled every request before, the input among them.
        XSync(display_, False);
        wait_until_delivered();
        XCloseDisplay(display_);
    }
    Connection(const Connection&) = delete;
    Connection& operator=(const Connection&) = delete;
    Display* get() const { return display_; }

private:
    // A window manager that binds a button on client windows (openbox: a press focuses and raises)
    // holds each press in a grab, the pointer frozen, until it lets the server replay it to the
    // window, which it does in its own time. Our grab is refused while any grab is active or the
    // pointer is frozen, so once it succeeds every click has reached the window.
    void wait_until_delivered() const {
        const Window root = DefaultRootWindow(display_);
        for (int tries = 0;; ++tries) {
            if (XGrabPointer(display_, root, False, 0, GrabModeAsync, GrabModeAsync, None, None, CurrentTime) ==
                GrabSuccess) {
                XUngrabPointer(display_, CurrentTime);
                XSync(display_, False);
                return;
            }
            if (tries == 20000) throw std::runtime_error("the pointer stayed grabbed for 20 s");
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
    }

    Display* display_;
};

}  // namespace

void click(const OnScreen& control) {
    const Connection x;
    XTestFakeMotionEvent(x.get(), -1, control.x, control.y, CurrentTime);
    XTestFakeButtonEvent(x.get(), 1, True, CurrentTime);
    XTestFakeButtonEvent(x.get(), 1, False, CurrentTime);
}

void move_pointer(const OnScreen& place) {
    const Connection x;
    XTestFakeMotionEvent(x.get(), -1, place.x, place.y, CurrentTime);
}

void type_keys(const OnScreen&, std::string_view letters) {
    const Connection x;
    for (const char letter : letters) {
        const KeySym symbol = XStringToKeysym(std::string(1, letter).c_str());
        const KeyCode code = XKeysymToKeycode(x.get(), symbol);
        if (symbol == NoSymbol || code == 0) throw std::runtime_error(std::string("no key for ") + letter);
        XTestFakeKeyEvent(x.get(), code, True, CurrentTime);
        XTestFakeKeyEvent(x.get(), code, False, CurrentTime);
    }
}

#endif

}  // namespace vanteo::test
