#include "app/input.h"

#include <gdk/gdk.h>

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

}  // namespace

void drop_queued_input() {
    GdkDisplay* const display = gdk_display_get_default();
    if (!display) return;
    // A round trip: whatever the user did until now has reached the program.
    gdk_display_sync(display);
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

}  // namespace vanteo
