/*
 * Builds the icon from compiled-in XPM data, so no image file is read at run time.
 */
#include "platform/icon.h"

#include "platform/vanteo_icon.xpm"

namespace vanteo::platform {

wxIcon program_icon() {
    return wxIcon(vanteo_icon_xpm);
}

}  // namespace vanteo::platform
