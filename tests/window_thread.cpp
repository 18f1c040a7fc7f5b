/*
 * Hands a function from one thread to the window's thread and blocks the caller until it has run.
 * On Windows, a pointer to the function travels in a message to a hidden window, which
 * prepare_window_thread() must have made first; elsewhere, a one-shot GLib source runs a copy and
 * a promise reports completion.
 */
#include "window_thread.h"

#include <chrono>
#include <future>
#include <memory>
#include <stdexcept>

#ifdef _WIN32
#define WIN32_LEAN_AND_MEAN
#include <windows.h>
#else
#include <glib.h>
#endif

namespace vanteo::test {

#ifdef _WIN32

namespace {

// A window that only receives messages: one sent from another thread is handled inside the window
// thread's next look at its queue.
HWND receiver = nullptr;

LRESULT CALLBACK receive(HWND window, UINT message, WPARAM wparam, LPARAM lparam) {
    if (message == WM_APP) {
        (*reinterpret_cast<const std::function<void()>*>(lparam))();
        return 1;
    }
    return DefWindowProcW(window, message, wparam, lparam);
}

}  // namespace

void prepare_window_thread() {
    if (receiver) return;
    WNDCLASSW kind{};
    kind.lpfnWndProc = receive;
    kind.hInstance = GetModuleHandleW(nullptr);
    kind.lpszClassName = L"VanteoTestReceiver";
    RegisterClassW(&kind);
    // Windows runs a window's procedure on the thread that created it, so this call decides where
    // the work runs.
    receiver = CreateWindowExW(0, kind.lpszClassName, L"", 0, 0, 0, 0, 0, HWND_MESSAGE, nullptr, kind.hInstance, nullptr);
    if (!receiver) throw std::runtime_error("cannot make the test's receiving window");
}

void on_window_thread(const std::function<void()>& work) {
    DWORD_PTR result = 0;
    // The send blocks until receive() returns, so `work` is passed by address, uncopied; 10000 is
    // in milliseconds.
    if (!SendMessageTimeoutW(receiver, WM_APP, 0, reinterpret_cast<LPARAM>(&work), SMTO_NORMAL, 10000, &result))
        throw std::runtime_error("the window's thread did not take the call within ten seconds");
}

#else

void prepare_window_thread() {}

void on_window_thread(const std::function<void()>& work) {
    struct Call {
        std::function<void()> work;
        std::promise<void> done;
    };
    // Shared by the caller and the queued source, so the function's copy and the promise outlive a
    // caller that timed out.
    auto call = std::make_shared<Call>();
    call->work = work;
    auto done = call->done.get_future();
    // GLib's main context, which the toolkit's turns and event loop run.
    g_idle_add_full(
        G_PRIORITY_HIGH,
        [](gpointer data) -> gboolean {
            const auto& taken = *static_cast<std::shared_ptr<Call>*>(data);
            taken->work();
            taken->done.set_value();
            // Removing the source makes it run once, then triggers the deleter that drops its
            // share of the call.
            return G_SOURCE_REMOVE;
        },
        new std::shared_ptr<Call>(call), [](gpointer data) { delete static_cast<std::shared_ptr<Call>*>(data); });
    if (done.wait_for(std::chrono::seconds(10)) != std::future_status::ready)
        throw std::runtime_error("the window's thread did not take the call within ten seconds");
}

#endif

}  // namespace vanteo::test
