// Screen readers on Linux: the toolkit's own accessibility (GTK's ATK) names what it can.
#include "app/accessible.h"

namespace vanteo::accessible {

void caption(wxWindow&, wxWindow&) {}

void name(wxWindow&, const char*) {}

}  // namespace vanteo::accessible
