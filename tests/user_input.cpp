#include "user_input.h"

#include <cctype>
#include <stdexcept>
#include <string>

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

void post(const OnScreen& control, UINT message, WPARAM w, LPARAM l) {
    if (!PostMessageW(static_cast<HWND>(control.native), message, w, l))
        throw std::runtime_error("cannot post input to the control");
}

}  // namespace

void click(const OnScreen& control) {
    const LPARAM centre = MAKELPARAM(control.width / 2, control.height / 2);
    post(control, WM_LBUTTONDOWN, MK_LBUTTON, centre);
    post(control, WM_LBUTTONUP, 0, centre);
}

void type_keys(const OnScreen& control, std::string_view letters) {
    for (const char letter : letters) {
        const UINT key = static_cast<UINT>(std::toupper(static_cast<unsigned char>(letter)));
        const UINT scan = MapVirtualKeyW(key, MAPVK_VK_TO_VSC);
        post(control, WM_KEYDOWN, key, 1 | (scan << 16));
        post(control, WM_CHAR, static_cast<WPARAM>(letter), 1 | (scan << 16));
        post(control, WM_KEYUP, key, 1 | (scan << 16) | (3u << 30));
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
        XCloseDisplay(display_);
    }
    Connection(const Connection&) = delete;
    Connection& operator=(const Connection&) = delete;
    Display* get() const { return display_; }

private:
    Display* display_;
};

}  // namespace

void click(const OnScreen& control) {
    const Connection x;
    XTestFakeMotionEvent(x.get(), -1, control.x, control.y, CurrentTime);
    XTestFakeButtonEvent(x.get(), 1, True, CurrentTime);
    XTestFakeButtonEvent(x.get(), 1, False, CurrentTime);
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
