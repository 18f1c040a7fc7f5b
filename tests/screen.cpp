/*
 * Lets a test watch the screen from outside the window it tests: it reads pixels back, times how
 * long a window takes to answer, and lays a black window over a rectangle. Each job is written
 * twice, with Win32 calls under _WIN32 and with Xlib otherwise. In the Xlib half each screen read,
 * check and cover opens its own display connection and closes it again. Failed setup throws
 * std::runtime_error, whereas a window that does not answer in time yields an empty optional.
 */
#include "screen.h"

#include <stdexcept>
#include <thread>

#ifdef _WIN32
#define WIN32_LEAN_AND_MEAN
#include <windows.h>
#include <future>
#else
#include <poll.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#endif

namespace vanteo::test {

#ifdef _WIN32

std::vector<std::uint32_t> screen_pixels(int x, int y, int width, int height) {
    const HDC screen = GetDC(nullptr);
    const HDC memory = CreateCompatibleDC(screen);
    const HBITMAP bitmap = CreateCompatibleBitmap(screen, width, height);
    const HGDIOBJ old = SelectObject(memory, bitmap);
    const BOOL copied = BitBlt(memory, 0, 0, width, height, screen, x, y, SRCCOPY);
    // GetDIBits requires that the bitmap not be selected into a device context, so the old object
    // goes back first.
    SelectObject(memory, old);
    BITMAPINFO info{};
    info.bmiHeader.biSize = sizeof info.bmiHeader;
    info.bmiHeader.biWidth = width;
    info.bmiHeader.biHeight = -height;   // top-down
    info.bmiHeader.biPlanes = 1;
    info.bmiHeader.biBitCount = 32;
    info.bmiHeader.biCompression = BI_RGB;
    // A 32-bit row needs no padding, so the pixel at column 1 of row 1 in a rectangle 3 wide is
    // element 1 * 3 + 1 = 4.
    std::vector<std::uint32_t> pixels(static_cast<std::size_t>(width) * height);
    const int rows = GetDIBits(memory, bitmap, 0, height, pixels.data(), &info, DIB_RGB_COLORS);
    DeleteObject(bitmap);
    DeleteDC(memory);
    ReleaseDC(nullptr, screen);
    // Checked only after the handles are released, so that throwing leaves none behind.
    if (!copied || rows != height) throw std::runtime_error("cannot read the screen");
    // The byte that GDI leaves as it finds it is no colour.
    for (std::uint32_t& pixel : pixels) pixel &= 0xFFFFFF;
    return pixels;
}

LivenessCheck::LivenessCheck(std::uintptr_t handle) : handle_(handle) {}
LivenessCheck::~LivenessCheck() = default;

// A window already counted as hung gets no message. WM_NULL asks for no action, so an answer shows
// just that the window's thread is handling messages; a time-out and a failed send both give an
// empty result.
std::optional<std::chrono::microseconds> LivenessCheck::ask(std::chrono::milliseconds limit) {
    const auto window = reinterpret_cast<HWND>(handle_);
    if (IsHungAppWindow(window)) return std::nullopt;
    const auto start = std::chrono::steady_clock::now();
    DWORD_PTR result = 0;
    if (!SendMessageTimeoutW(window, WM_NULL, 0, 0, SMTO_ABORTIFHUNG, static_cast<UINT>(limit.count()), &result))
        return std::nullopt;
    return std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::steady_clock::now() - start);
}

// The cover's window lives on a thread of its own, which reads its messages.
struct Cover::Window {
    std::thread thread;
    // Where the destructor posts WM_QUIT; 0 means that the window could not be made.
    DWORD thread_id = 0;
};

// Windows delivers a window's messages to the thread that created it, so creation and message loop
// share the new thread. The constructor waits for the outcome, and the window exists once it
// returns.
Cover::Cover(int x, int y, int width, int height) : window_(std::make_unique<Window>()) {
    std::promise<DWORD> made;
    auto ready = made.get_future();
    window_->thread = std::thread([&made, x, y, width, height] {
        WNDCLASSW kind{};
        kind.lpfnWndProc = DefWindowProcW;
        kind.hInstance = GetModuleHandleW(nullptr);
        kind.hbrBackground = static_cast<HBRUSH>(GetStockObject(BLACK_BRUSH));
        kind.lpszClassName = L"VanteoTestCover";
        RegisterClassW(&kind);   // fails harmlessly when a cover was made before
        const HWND window = CreateWindowExW(WS_EX_TOPMOST | WS_EX_TOOLWINDOW | WS_EX_NOACTIVATE, kind.lpszClassName,
                                            L"", WS_POPUP | WS_VISIBLE, x, y, width, height, nullptr, nullptr,
                                            kind.hInstance, nullptr);
        made.set_value(window ? GetCurrentThreadId() : 0);
        if (!window) return;
        MSG message;
        while (GetMessageW(&message, nullptr, 0, 0) > 0) DispatchMessageW(&message);
        // Must run here, because a window can be destroyed only by the thread that created it.
        DestroyWindow(window);
    });
    window_->thread_id = ready.get();
    if (!window_->thread_id) {
        // Destroying a std::thread that is still joinable ends the program, so it is joined before
        // the throw.
        window_->thread.join();
        throw std::runtime_error("cannot make the cover's window");
    }
}

// WM_QUIT makes GetMessageW return 0, which ends the loop; after the join the window is gone.
Cover::~Cover() {
    PostThreadMessageW(window_->thread_id, WM_QUIT, 0, 0);
    window_->thread.join();
}

#else

std::vector<std::uint32_t> screen_pixels(int x, int y, int width, int height) {
    Display* display = XOpenDisplay(nullptr);
    if (!display) throw std::runtime_error("no X display");
    XImage* image = XGetImage(display, DefaultRootWindow(display), x, y, width, height, AllPlanes, ZPixmap);
    std::vector<std::uint32_t> pixels;
    // A failed capture leaves the vector empty, and the check for that waits until the connection
    // is closed.
    if (image) {
        pixels.reserve(static_cast<std::size_t>(width) * height);
        for (int row = 0; row < height; ++row)
            for (int column = 0; column < width; ++column)
                pixels.push_back(static_cast<std::uint32_t>(XGetPixel(image, column, row)));
        XDestroyImage(image);
    }
    XCloseDisplay(display);
    if (pixels.empty()) throw std::runtime_error("cannot read the screen");
    return pixels;
}

// Events are selected before any ping is sent on this connection, so no answer can arrive
// unnoticed.
LivenessCheck::LivenessCheck(std::uintptr_t handle) : handle_(handle), display_(XOpenDisplay(nullptr)) {
    if (!display_) throw std::runtime_error("no X display");
    // The answer goes to the root window, to whoever listens there, as a window manager does.
    XSelectInput(static_cast<Display*>(display_), DefaultRootWindow(static_cast<Display*>(display_)),
                 SubstructureNotifyMask);
}

LivenessCheck::~LivenessCheck() { XCloseDisplay(static_cast<Display*>(display_)); }

std::optional<std::chrono::microseconds> LivenessCheck::ask(std::chrono::milliseconds limit) {
    Display* const display = static_cast<Display*>(display_);
    const std::uintptr_t handle = handle_;
    const Atom protocols = XInternAtom(display, "WM_PROTOCOLS", False);
    const Atom ping = XInternAtom(display, "_NET_WM_PING", False);
    // A new number for each call keeps a late answer from counting: if ping 1 times out and its
    // answer arrives during ping 2, it is read and dropped.
    const long token = ++token_;   // stands for the time stamp, which the window sends back as it came
    const auto start = std::chrono::steady_clock::now();
    XEvent event{};
    event.xclient.type = ClientMessage;
    event.xclient.window = handle;
    event.xclient.message_type = protocols;
    event.xclient.format = 32;
    event.xclient.data.l[0] = static_cast<long>(ping);
    event.xclient.data.l[1] = token;
    event.xclient.data.l[2] = static_cast<long>(handle);
    // With an empty event mask the event goes to the client that created the window.
    XSendEvent(display, handle, False, NoEventMask, &event);
    XFlush(display);

    bool answered = false;
    for (const auto end = start + limit; !answered;) {
        // Xlib may already hold events in its own queue, which poll on the socket would not see,
        // so the queue is emptied before each wait.
        while (!answered && XPending(display)) {
            XEvent reply;
            XNextEvent(display, &reply);
            answered = reply.type == ClientMessage && reply.xclient.message_type == protocols &&
                       reply.xclient.data.l[0] == static_cast<long>(ping) && reply.xclient.data.l[1] == token &&
                       reply.xclient.data.l[2] == static_cast<long>(handle);
        }
        // Rounded down to whole milliseconds: 0.6 ms left becomes 0 and ends the wait. A negative
        // time must not reach poll, which would take it as no limit.
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(end - std::chrono::steady_clock::now());
        if (answered || left.count() <= 0) break;
        pollfd readable{ConnectionNumber(display), POLLIN, 0};
        poll(&readable, 1, static_cast<int>(left.count()));
    }
    if (!answered) return std::nullopt;
    return std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::steady_clock::now() - start);
}

// Inside this struct Window names the struct itself, hence the leading :: on X's type.
struct Cover::Window {
    Display* display = nullptr;
    ::Window window = 0;
};

// Needs no thread, since the X server paints the background pixel itself.
Cover::Cover(int x, int y, int width, int height) : window_(std::make_unique<Window>()) {
    window_->display = XOpenDisplay(nullptr);
    if (!window_->display) throw std::runtime_error("no X display");
    Display* const display = window_->display;
    XSetWindowAttributes attributes{};
    attributes.override_redirect = True;   // where it is put, whatever a window manager thinks
    attributes.background_pixel = BlackPixel(display, DefaultScreen(display));
    window_->window = XCreateWindow(display, DefaultRootWindow(display), x, y, static_cast<unsigned>(width),
                                    static_cast<unsigned>(height), 0, CopyFromParent, InputOutput, CopyFromParent,
                                    CWOverrideRedirect | CWBackPixel, &attributes);
    XMapRaised(display, window_->window);
    // Waits until the server has handled the requests, so that the cover is mapped when the
    // constructor returns.
    XSync(display, False);
}

Cover::~Cover() {
    XDestroyWindow(window_->display, window_->window);
    XSync(window_->display, False);
    XCloseDisplay(window_->display);
}

#endif

}  // namespace vanteo::test
