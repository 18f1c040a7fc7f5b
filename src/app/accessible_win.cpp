// Screen readers on Windows, as Microsoft's "Ensuring that UI Elements are Correctly Named" has it:
// a control with a caption is named by the static text just before it in the z-order; one without
// is named by direct annotation (oleacc's IAccPropServices, which every Windows from 7 SP1 on has).
#include "app/accessible.h"

#include <wx/window.h>

#include <windows.h>
#include <oleacc.h>

namespace vanteo::accessible {
namespace {

// The ids as oleacc.h gives them: they are defined only in libuuid, which would bring a second
// IID_IAccessible beside oleacc's.
constexpr CLSID kAccPropServices = {0xb5f8350b, 0x0548, 0x48b1, {0xa6, 0xee, 0x88, 0xbd, 0x00, 0xb4, 0xa5, 0xe7}};
constexpr IID kIAccPropServices = {0x6e26e776, 0x04f0, 0x495d, {0x80, 0xe4, 0x33, 0x30, 0x35, 0x2e, 0x31, 0x69}};
constexpr MSAAPROPID kName = {0x608d3df8, 0x8128, 0x4aa7, {0xa4, 0x28, 0xf5, 0x5e, 0x49, 0x26, 0x72, 0x91}};

HWND handle(wxWindow& window) { return static_cast<HWND>(window.GetHandle()); }

// Runs `use` with oleacc's annotation service; nothing where there is none.
template <typename Use>
void with_annotations(Use use) {
    // The toolkit has set COM up on this thread already; otherwise this does.
    const HRESULT com = CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED);
    (void)com;   // S_FALSE or RPC_E_CHANGED_MODE: set up already, which serves as well
    IAccPropServices* services = nullptr;
    if (FAILED(CoCreateInstance(kAccPropServices, nullptr, CLSCTX_INPROC_SERVER, kIAccPropServices,
                                reinterpret_cast<void**>(&services))))
        return;
    use(*services);
    services->Release();
}

}  // namespace

void caption(wxWindow& control, wxWindow& caption) {
    const HWND above = GetWindow(handle(control), GW_HWNDPREV);
    if (above == handle(caption)) return;
    // Just after the window above the control, or first of all: then the control follows it.
    SetWindowPos(handle(caption), above ? above : HWND_TOP, 0, 0, 0, 0,
                 SWP_NOMOVE | SWP_NOSIZE | SWP_NOACTIVATE | SWP_NOOWNERZORDER);
}

void name(wxWindow& control, const char* utf8) {
    const HWND window = handle(control);
    const wxString text = wxString::FromUTF8(utf8);
    // Wine keeps no annotations (E_NOTIMPL); the control stays unnamed there.
    with_annotations([&](IAccPropServices& services) {
        services.SetHwndPropStr(window, static_cast<DWORD>(OBJID_CLIENT), CHILDID_SELF, kName, text.wc_str());
    });
    // An annotation is kept apart from its window, which is to clear it before it goes.
    control.Bind(wxEVT_DESTROY, [&control, window](wxWindowDestroyEvent& event) {
        if (event.GetWindow() == &control)
            with_annotations([&](IAccPropServices& services) {
                MSAAPROPID names[] = {kName};
                services.ClearHwndProps(window, static_cast<DWORD>(OBJID_CLIENT), CHILDID_SELF, names, 1);
            });
        event.Skip();
    });
}

}  // namespace vanteo::accessible
