// The user's input on X, through GDK: what a turn throws away while a handler waits, and what the end
// of a press drops from the queue, by one rule.
#include "app/input.h"

#include <gdk/gdk.h>
#include <wx/app.h>
#include <wx/apptrait.h>
#include <wx/evtloop.h>

#include <memory>
#include <vector>

namespace vanteo {
namespace {

bool is_input(GdkEventType type) {
    switch (type) {
        case GDK_MOTION_NOTIFY:
        case GDK_BUTTON_PRESS:
        case GDK_2BUTTON_PRESS:
        case GDK_3BUTTON_PRESS:
        case GDK_BUTTON_RELEASE:
        case GDK_KEY_PRESS:
        case GDK_KEY_RELEASE:
        case GDK_SCROLL:
        case GDK_TOUCH_BEGIN:
        case GDK_TOUCH_UPDATE:
        case GDK_TOUCH_END:
        case GDK_TOUCH_CANCEL:
        case GDK_TOUCHPAD_SWIPE:
        case GDK_TOUCHPAD_PINCH:
        case GDK_PAD_BUTTON_PRESS:
        case GDK_PAD_BUTTON_RELEASE:
        case GDK_PAD_RING:
        case GDK_PAD_STRIP:
            return true;
        default:
            return false;
    }
}

// Frees the input events of GDK's queue and puts the rest back in order.
void drain_input(GdkDisplay* display) {
    std::vector<GdkEvent*> kept;
    while (GdkEvent* const event = gdk_display_get_event(display)) {
        if (is_input(gdk_event_get_event_type(event)))
            gdk_event_free(event);
        else
            kept.push_back(event);
    }
    for (GdkEvent* const event : kept) {
        gdk_display_put_event(display, event);
        gdk_event_free(event);
    }
}

}  // namespace

void drop_queued_input() {
    GdkDisplay* const display = gdk_display_get_default();
    if (!display) return;
    // A round trip: whatever the user did until now has reached the program.
    gdk_display_sync(display);
    drain_input(display);
}

void serve_window_system() {
    GdkDisplay* const display = gdk_display_get_default();
    if (!display) return;
    // The toolkit's own yield for drawing handles exposures, configure, map and state changes, focus,
    // the pointer's crossings and the close request, and neither wx's queued events nor idle ones;
    // GDK answers the window manager's pings as it reads the X events. It keeps the input it skips
    // and puts it back in the queue, where it would be carried out once the handler ends: it goes.
    wxEventLoopBase* loop = wxEventLoopBase::GetActive();
    std::unique_ptr<wxEventLoopBase> outside;   // a handler run outside the event loop, as in tests
    if (!loop) {
        outside.reset(wxTheApp->GetTraits()->CreateEventLoop());
        loop = outside.get();
    }
    loop->YieldFor(wxEVT_CATEGORY_UI);
    drain_input(display);
}

}  // namespace vanteo
