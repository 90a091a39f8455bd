#pragma once
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "tests/support/gui/screen_windows.h"

class wxDialog;
class wxTopLevelWindow;

// What a person sees of a window, judged from the screen's pixels (the root window's capture, cropped
// to the window) rather than from the window's own buffer: a window the desktop leaves undrawn
// shows its controls in its buffer all the same.
namespace sonnarius::gui::testing {

// What is wrong with the window as the screen shows it: the window (title bar and frame included)
// reaching past the screen's edge; a shown button cut off by the edge of what the window shows
// (not by content that scrolls, which a person scrolls to it);
// a shown control whose part in view is drawn in one colour only (nothing drawn), or, with a
// label, without ink of its label; a window with no control drawn at all. Each fault names the
// control and its rectangle. A window that has just grown or moved is judged again until it shows
// whole or a minute has passed. Main thread, the window shown (it is raised).
std::vector<std::string> faultsOnScreen(wxTopLevelWindow& window);

// Runs `open`, which runs a box or dialog of the toolkit in its own loop, calls `judge` with it once
// it is shown (the first modal dialog), then ends it with `dismiss` as nobody answered; a box not
// seen within minutes is ended all the same. False when no box was judged. Main thread.
bool judgeModalBox(const std::function<void()>& open, const std::function<void(wxDialog&)>& judge,
                   const std::function<void()>& dismiss);

// What the screen showed of a desktop dialog (GTK's file dialog, whose controls are none of the
// toolkit's): where the X server says it lies, and whether it was drawn there (its lists and
// buttons in many colours, not one).
struct DialogOnScreen {
    std::optional<ScreenRect> place;
    bool drawn = false;
};

// Runs `open`, which runs the dialog titled `title` in its own loop, judges the dialog from the
// screen while it is open (polled until it is drawn, or as it stands after minutes), then ends it
// with `dismiss` as nobody answered. Main thread.
DialogOnScreen desktopDialogOnScreen(const std::string& title, const std::function<void()>& open,
                                     const std::function<void()>& dismiss);

// Whether `place` (in the display's pixels) lies whole on the screen that shows `near`.
bool onTheScreen(const ScreenRect& place, const wxTopLevelWindow& near);

// The faults as lines for a test's message.
std::string describeFaults(const std::vector<std::string>& faults);

}  // namespace sonnarius::gui::testing
