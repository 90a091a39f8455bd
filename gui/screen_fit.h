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

// What the fit keeps of one shown window between its looks (on the window itself, gone with it).
struct FitMemory {
    bool placed = false;         // looked at in the frame the window manager gave it since it was shown
    bool screenChanged = false;  // the screen or its work area changed since the last fit
    wxSize seen;                 // its client size at the last look
    // A window the fit cut to a smaller area: its client size before, which it is given again as far
    // as a later area holds it, and the size the fit gave it (another size since is someone else's,
    // and the size before is forgotten).
    std::optional<wxSize> uncut;
    wxSize fitted;
    // The place the fit asked the window manager for and has not seen on the screen yet, how many
    // looks in a row have waited for it or for the program's own request, and how often it was asked.
    std::optional<FittedPlace> asked;
    int waits = 0;
    int asks = 0;
};

// What one look at a shown window saw.
struct FitSight {
    bool framed = false;       // the window manager has framed it (its frame is known)
    bool programAsked = false;  // the toolkit holds another place or size for it than the screen
                                // shows: a request of the program's the window manager has not
                                // answered yet
    bool laidOutByTheDesktop = false;  // a window whose size the desktop library chooses itself
    bool fixedSize = false;    // a window the person cannot resize: no size it takes is the person's
    wxRect client;             // its client area on the screen
    wxRect framedRect;         // the same with its frame
    std::optional<wxRect> area;  // the work area it lies in
};

// What a look does: nothing; look again a moment later, as an answer the window is waiting for
// has not come (the window manager's to a request, or its framing); or fit the window, starting
// from the client rectangle `from` (the size before a cut where the screen grew again).
struct FitStep {
    enum class Action { none, lookAgain, fit };
    Action action = Action::none;
    wxRect from;
};

// Looks a waiting window takes before its wait ends: a request not answered by then is asked again
// (kFitAsks times at the most, then the window is left as the screen shows it); a request of the
// program's not answered by then is taken as lost, and a fit waiting for it goes ahead. Never a
// wait without end: a change of the screen whose answer never came was waited for until the next
// change, which may never come (a dialog left past a screen that had shrunk).
inline constexpr int kFitPatience = 20;
inline constexpr int kFitAsks = 3;

// The step of one look, and what the fit now knows of the window: the first look in its frame, a
// change of the screen, and a window the desktop lays out or the person cannot resize that grew past
// the area (the toolkit gave a fixed window shown again its old size back) are fitted; a
// request that has not been answered yet (the fit's own, the program's, or the framing) is waited
// for, looking again, and never taken for a size someone else gave the window (its size before a
// cut was forgotten that way, and a window cut to a smaller screen did not grow back). Pure.
FitStep nextFitStep(FitMemory& memory, const FitSight& sight);

// What the fit knows once it has worked out `place` for a window that the screen shows at `now`
// from the client size `from`: whether it cut the window (the size before is kept), the size it
// gave, and the request it waits for (none where the window lies there already). Pure.
void noteFit(FitMemory& memory, const FittedPlace& place, const FittedPlace& now, wxSize from);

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

// The frame the window manager gave the last window with a title bar the fitting saw framed (none
// before one was): what a window about to be shown will have around it.
FrameSides knownFrameSides();

// Before a top-level window of the toolkit that was shown before is shown again (TopLevel::Show
// asks it of every one): its place and size fitted, from where it last lay on the screen (where the
// person last moved it), into the work area of the screen as it is now, which may have changed
// while the window was hidden. Nothing for a window never shown, or without the fitting.
void fitBeforeShowingAgain(wxTopLevelWindow& window);

// Installs the fitting for the process, once the toolkit has opened its display (Toolkit does);
// false when the toolkit's desktop library offers none of what it needs (not GTK 3): then nothing
// is fitted. Again: nothing more is installed.
bool fitTopLevelsToTheirScreens();

}  // namespace sonnarius::gui
