// The user's input on Windows: what a turn throws away while a handler waits, and what the end of a
// press drops from the queue, by one rule.
#include "app/input.h"

#include <windows.h>

namespace vanteo {
namespace {

// What the user does inside the windows, as ranges of messages: the pointer, the keyboard and what
// an input method makes of it. The keys that the system itself acts on (WM_SYSKEYDOWN to
// WM_SYSDEADCHAR: Alt+F4, Alt+Space, the system menu's keys) are not the controls' input: they are
// the window's, at rest, while a handler waits, and when it ends.
struct Range {
    UINT first, last;
};
constexpr Range kInput[] = {
    {WM_KEYDOWN, WM_DEADCHAR},   // WM_KEYDOWN, WM_KEYUP, WM_CHAR, WM_DEADCHAR
    {WM_UNICHAR, WM_UNICHAR},
    {WM_MOUSEFIRST, WM_MOUSELAST},
    {WM_MOUSEHOVER, WM_MOUSEHOVER},
    {WM_MOUSELEAVE, WM_MOUSELEAVE},
    {WM_IME_CHAR, WM_IME_CHAR},
    {WM_IME_KEYDOWN, WM_IME_KEYUP},
};
static_assert(WM_DEADCHAR + 1 == WM_SYSKEYDOWN && WM_SYSDEADCHAR < WM_UNICHAR, "the system keys lie between");

bool is_input(UINT message) {
    for (const Range& range : kInput)
        if (message >= range.first && message <= range.last) return true;
    return false;
}

bool is_system_key(UINT message) { return message >= WM_SYSKEYDOWN && message <= WM_SYSDEADCHAR; }

}  // namespace

void drop_queued_input() {
    // Removing them from the thread's queue also takes in what the system holds for it until now.
    // The system keys stay queued, for the event loop: an Alt+F4 of the wait's last moment closes
    // the window once the handler has ended.
    MSG message;
    for (const Range& range : kInput)
        while (PeekMessageW(&message, nullptr, range.first, range.last, PM_REMOVE | PM_NOYIELD)) {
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
