#pragma once

// What a screen reader calls the window's controls that show no text of their own, by Windows'
// rules (accessible_win.cpp); elsewhere the toolkit's own (accessible_posix.cpp).
class wxWindow;

namespace vanteo::accessible {

/// Makes `caption` the label that a screen reader reads for `control` (an edit box): Windows takes
/// it from the static text just before the control in its order of their siblings (the z-order),
/// where `caption` is put. The toolkit's order of the children, the Tab order, stays as it is.
void caption(wxWindow& control, wxWindow& caption);

/// Gives `control` the name `utf8` for screen readers, for as long as it lives.
void name(wxWindow& control, const char* utf8);

}  // namespace vanteo::accessible
