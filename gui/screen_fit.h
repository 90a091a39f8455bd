#pragma once
#include <wx/gdicmn.h>

#include <optional>

class wxTopLevelWindow;

// Every top-level window the process shows lies inside the work area of the screen it is shown on
// (the screen less its panels and docks): the programs' windows, boxes and dialogs, the toolkit's
// message boxes and the desktop's dialogs inside the toolkit (GTK's file dialog and the questions
// it asks by itself), which no code of ours sizes or places. Each is fitted as it is shown (its
// size before it maps, then size and place once the window manager has framed it) and again
// whenever the screen changes (its size or monitors, through RandR, or its work area, as a panel
// comes or goes); a window the desktop lays out is fitted again too when its size changes by itself
// and it reaches past the area (the file dialog grows as it fills). Nothing else is answered: a size or place the program
// asks for once the window is shown, or the person gives it (moved partly off the screen), stays;
// a maximised, full-screen or minimised window is left to the window manager.
// (Without a window manager, which frames no window, a window is fitted as it is shown only.)
// The program's one Toolkit installs this as it starts, so that no window of the process is shown
// past it. Main thread.
namespace sonnarius::gui {

// What the window manager's frame adds on each side of a window's client area.
struct FrameSides {
    int left = 0, top = 0, right = 0, bottom = 0;
    bool operator==(const FrameSides&) const = default;
};

// Where a fitted window goes: the top left corner of its frame and its client size.
struct FittedPlace {
    wxPoint outer;
    wxSize client;
    bool operator==(const FittedPlace&) const = default;
};

// The place of a window whose client area lies at `client` (screen coordinates) inside the frame
// `frame`, fitted to `area`: a client larger than what the area leaves around the frame is cut to
// it (never below `least`, the least client size the window takes), then the window is moved as
// little as brings its frame wholly into the area. A window the area cannot hold at its least size
// puts its top left corner, the title bar, at the area's.
FittedPlace fitInArea(const wxRect& client, const FrameSides& frame, const wxRect& area, const wxSize& least);

// The frame of a window as the fitting counts it: `measured` (from the window manager's frame window,
// in the toolkit's units at `scale` screen pixels each) where it agrees within a unit with what the
// window manager announces for the window (`_NET_FRAME_EXTENTS`, in screen pixels), else the
// announced one, rounded up. Right after a window is resized its frame window may still have its
// old size, which reads as sides hundreds of pixels wide (a window then fitted to that frame was cut
// to half the screen). No announcement: the measured frame stands.
FrameSides settledFrame(const FrameSides& measured, const std::optional<FrameSides>& announced, int scale);

// What the toolkit's own frame size leaves out of the frame the window manager announces for the
// GTK window `window` (`_NET_FRAME_EXTENTS`), in the toolkit's units: at a scale of 2 a side of an odd
// number of pixels is counted half a unit short (a one-pixel border as none), so a window given the
// area less the toolkit's frame reached a pixel past it on each such side. None where nothing is announced.
wxSize frameUnitsDropped(void* window);

// The outer size to hand the toolkit (a size or least size of the window, frame and all) for `window`
// to be at most `outer` on the screen: `outer` less what the toolkit's frame counts short.
wxSize toolkitOuterSize(const wxTopLevelWindow& window, wxSize outer);

// Installs the fitting for the process, once the toolkit has opened its display (Toolkit does);
// false when the toolkit's desktop library offers none of what it needs (not GTK 3): then nothing
// is fitted. Again: nothing more is installed.
bool fitTopLevelsToTheirScreens();

}  // namespace sonnarius::gui
