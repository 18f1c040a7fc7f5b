/*
 * Makes the window icon from the XPM picture built into the program.
 */
#include "app/icon.h"

#include "app/vanteo_icon.xpm"

namespace vanteo {

wxIcon program_icon() {
    return wxIcon(vanteo_icon_xpm);
}

}  // namespace vanteo
