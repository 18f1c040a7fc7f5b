#include "app/input.h"

#include <windows.h>

namespace vanteo {

void drop_queued_input() {
    // Removing them from the thread's queue also takes in what the system holds for it until now.
    MSG message;
    while (PeekMessageW(&message, nullptr, WM_KEYFIRST, WM_KEYLAST, PM_REMOVE | PM_NOYIELD)) {
    }
    while (PeekMessageW(&message, nullptr, WM_MOUSEFIRST, WM_MOUSELAST, PM_REMOVE | PM_NOYIELD)) {
    }
}

}  // namespace vanteo
