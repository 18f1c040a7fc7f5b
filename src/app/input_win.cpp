#include "app/input.h"

#include <windows.h>

namespace vanteo {
namespace {

// What the user does inside the windows: the pointer, the keyboard and what an input method makes of it.
bool is_input(UINT message) {
    return (message >= WM_MOUSEFIRST && message <= WM_MOUSELAST) || message == WM_MOUSEHOVER ||
           message == WM_MOUSELEAVE || message == WM_KEYDOWN || message == WM_KEYUP || message == WM_CHAR ||
           message == WM_DEADCHAR || message == WM_UNICHAR || message == WM_IME_CHAR || message == WM_IME_KEYDOWN ||
           message == WM_IME_KEYUP;
}

// The keys that the system itself acts on: Alt+F4, Alt+Space and the system menu's keys.
bool is_system_key(UINT message) {
    return message == WM_SYSKEYDOWN || message == WM_SYSKEYUP || message == WM_SYSCHAR || message == WM_SYSDEADCHAR;
}

}  // namespace

void drop_queued_input() {
    // Removing them from the thread's queue also takes in what the system holds for it until now.
    MSG message;
    while (PeekMessageW(&message, nullptr, WM_KEYFIRST, WM_KEYLAST, PM_REMOVE | PM_NOYIELD)) {
    }
    while (PeekMessageW(&message, nullptr, WM_MOUSEFIRST, WM_MOUSELAST, PM_REMOVE | PM_NOYIELD)) {
    }
}

// wx's yield for drawing would keep the clicks on the caption's buttons and Alt+F4 with the user's
// input, so the window could be neither moved nor minimised nor closed, and would post what it kept
// back without its window. Here the system's messages are dispatched as the event loop would
// (the non-client area's clicks among them: moving, minimising, the close box), the system keys go
// to the top-level window's default handling, and what was meant for the controls is thrown away.
// Reading the queue is also what keeps Windows from declaring the window hung.
void serve_window_system() {
    MSG message;
    // A bound, should something keep posting: the next turn takes the rest.
    for (int handled = 0; handled < 1000 && PeekMessageW(&message, nullptr, 0, 0, PM_REMOVE); ++handled) {
        if (message.message == WM_QUIT) {
            // For the event loop, once the handler has ended.
            PostQuitMessage(static_cast<int>(message.wParam));
            return;
        }
        if (is_input(message.message)) continue;
        if (is_system_key(message.message)) {
            TranslateMessage(&message);   // Alt+Space comes as a WM_SYSCHAR
            const HWND top = message.hwnd ? GetAncestor(message.hwnd, GA_ROOT) : nullptr;
            if (top) DefWindowProcW(top, message.message, message.wParam, message.lParam);
            continue;
        }
        DispatchMessageW(&message);
    }
}

}  // namespace vanteo
