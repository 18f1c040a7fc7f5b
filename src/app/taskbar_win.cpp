// The taskbar button on Windows: Explorer's ITaskbarList3, asked for each window, and asked anew
// whenever the taskbar makes the window's button (TaskbarButtonCreated), which is then given again
// what it showed.
#include "app/taskbar.h"

#include <windows.h>
#include <commctrl.h>
#include <shobjidl.h>

namespace vanteo::taskbar {
namespace {

// The taskbar's word to a window that its button exists: when the window first shows, and again
// when Explorer has been restarted (a crash, an update) and made the button anew, showing nothing.
UINT button_made() {
    static const UINT message = RegisterWindowMessageW(L"TaskbarButtonCreated");
    return message;
}

// Explorer's taskbar; nothing where there is none (a system without Explorer's shell).
ITaskbarList3* taskbar_list() {
    // The toolkit has set COM up on this thread already; otherwise this does.
    const HRESULT com = CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED);
    (void)com;   // S_FALSE or RPC_E_CHANGED_MODE: set up already, which serves as well
    // The ids from the headers' declarations: libuuid would bring a second IID_IAccessible beside oleacc's.
    ITaskbarList3* made = nullptr;
    if (FAILED(CoCreateInstance(__uuidof(TaskbarList), nullptr, CLSCTX_INPROC_SERVER, IID_PPV_ARGS(&made))))
        return nullptr;
    if (FAILED(made->HrInit())) {
        made->Release();
        return nullptr;
    }
    return made;
}

TBPFLAG flag_of(State state) {
    switch (state) {
        case State::indeterminate: return TBPF_INDETERMINATE;
        case State::fraction: return TBPF_NORMAL;
        case State::error: return TBPF_ERROR;
        case State::none: break;
    }
    return TBPF_NOPROGRESS;
}

}  // namespace

struct Button::System {
    // Sees the window's messages before the toolkit does, for the taskbar's.
    static LRESULT CALLBACK on_message(HWND window, UINT message, WPARAM wparam, LPARAM lparam, UINT_PTR,
                                       DWORD_PTR data) {
        if (message == button_made()) {
            Button& button = *reinterpret_cast<Button*>(data);
            // A new Explorer's taskbar, perhaps, to which the old one's interface no longer speaks.
            button.system_->forget_list();
            button.given_ = button.give();
        }
        return DefSubclassProc(window, message, wparam, lparam);
    }

    ~System() { forget_list(); }

    ITaskbarList3* ask() {
        if (!asked) list = taskbar_list();
        asked = true;
        return list;
    }

    void forget_list() {
        if (list) list->Release();
        list = nullptr;
        asked = false;
    }

    // Asked for once there is something to show, and again for each new button.
    ITaskbarList3* list = nullptr;
    bool asked = false;
};

Button::Button(void* handle) : window_(handle), system_(std::make_unique<System>()) {
    const auto window = static_cast<HWND>(window_);
    if (!window) return;
    SetWindowSubclass(window, System::on_message, 0, reinterpret_cast<DWORD_PTR>(this));
    // A program run as administrator hears nothing from the user's Explorer unless it lets the word in.
    ChangeWindowMessageFilterEx(window, button_made(), MSGFLT_ALLOW, nullptr);
}

Button::~Button() {
    if (window_) RemoveWindowSubclass(static_cast<HWND>(window_), System::on_message, 0);
}

bool Button::give() {
    const auto window = static_cast<HWND>(window_);
    ITaskbarList3* const list = system_->ask();
    if (!list || !window) return true;   // nothing to show it on, until the taskbar makes a button
    bool done = SUCCEEDED(list->SetProgressState(window, flag_of(shown_.state)));
    if (done && shown_.state == State::fraction)
        done = SUCCEEDED(list->SetProgressValue(window, shown_.done, shown_.total));
    return done;
}

}  // namespace vanteo::taskbar
