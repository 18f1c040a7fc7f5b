#include "app/taskbar.h"

#include <windows.h>
#include <shobjidl.h>

namespace vanteo::taskbar {
namespace {

// Explorer's taskbar, asked once; nothing where there is none (a system without Explorer's shell).
ITaskbarList3* taskbar_list() {
    static ITaskbarList3* const list = []() -> ITaskbarList3* {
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
    }();
    return list;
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

bool Button::give() {
    const auto window = static_cast<HWND>(window_);
    ITaskbarList3* const list = taskbar_list();
    if (!list || !window) return true;   // nothing to show it on
    bool done = SUCCEEDED(list->SetProgressState(window, flag_of(shown_.state)));
    if (done && shown_.state == State::fraction)
        done = SUCCEEDED(list->SetProgressValue(window, shown_.done, shown_.total));
    return done;
}

}  // namespace vanteo::taskbar
