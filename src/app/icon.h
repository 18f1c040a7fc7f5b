#pragma once

#include <wx/icon.h>

namespace vanteo {

/// The window icon: icon 0 of the program's own executable where executables carry icons,
/// else the project's icon built into the program.
wxIcon program_icon();

}  // namespace vanteo
