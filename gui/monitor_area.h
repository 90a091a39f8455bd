#pragma once
#include <wx/gdicmn.h>

#include <vector>

class wxWindow;

// Where on the desktop a window of either program goes: every placement, centring and fit of ours
// asks here for the work area (a monitor less its panels and docks) it lies in, the desktop's own
// monitors, as the screen's fit (gui/screen_fit.h) counts them, each split where the X server
// joins several screens into what the desktop's library counts as one (Xinerama), so that a window
// opens on one monitor, never centred on a desktop of several across the seam between them. Made beside the fit
// (gui/screen_fit.cpp), from the same monitors. Main thread; after the toolkit has started (before,
// or without the desktop's library, the toolkit's list of displays).
namespace sonnarius::gui {

// The work area of the monitor `near` lies on (the one holding its middle), else of the primary
// monitor; a monitor that reports no work area gives its whole rectangle.
wxRect monitorWorkArea(const wxWindow* near);

// The work areas of the monitors there are now, the primary's first.
std::vector<wxRect> monitorWorkAreas();

}  // namespace sonnarius::gui
