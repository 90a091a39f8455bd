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
// screen while it is open (polled until it is drawn and lies on the screen, or as it stands after
// minutes), then ends it with `dismiss` as nobody answered. Main thread.
DialogOnScreen desktopDialogOnScreen(const std::string& title, const std::function<void()>& open,
                                     const std::function<void()>& dismiss);

// Where the screen showed a dialog, frame and all, against the work area the window manager
// published then (both in the display's pixels), and whether it was drawn there (its middle, below
// the title bar, in many colours).
struct DialogInArea {
    std::optional<ScreenRect> place;
    ScreenRect area;
    bool drawn = false;
    bool inside() const { return place && holds(area, *place); }
    std::string describe() const;
};

// Runs `open`, which runs a dialog in its own loop (a box, the desktop's file dialog), finds it with
// `find` (its rectangle with the frame; nothing while it is not shown) and polls it until it lies
// drawn inside the work area, or as it stands after minutes; then runs `dismiss` (the dialog ends as
// nobody answered). `find` runs on the event loop, in the dialog's own loop or one it opened.
// Main thread.
DialogInArea dialogInWorkArea(const std::function<std::optional<ScreenRect>()>& find, const std::function<void()>& open,
                              const std::function<void()>& dismiss);
// The same for the dialog titled `title`.
DialogInArea dialogInWorkArea(const std::string& title, const std::function<void()>& open,
                              const std::function<void()>& dismiss);

// For dialogInWorkArea: the dialog titled `title`, once the screen has shrunk to `width` x `height`
// (RandR, a nested screen): the first time it is found shown, the screen is made that size
// (`shrunk` says whether that took), and it is found only once the work area has that width.
std::function<std::optional<ScreenRect>()> titledOnceTheScreenShrinks(const std::string& title, int width, int height,
                                                                      bool& shrunk);

// Runs events until the shown window titled `title` lies, frame and all, inside the work area the
// window manager publishes; false when it did not within minutes. `seen` says where it was last
// seen against which work area.
bool comesInsideWorkArea(const std::string& title, std::string& seen);

// The desktop's own question inside its file dialog (GTK's "replace the file?"): the X window of
// the shown message box of the desktop library that no code of ours made; 0 while there is none.
unsigned long shownDesktopQuestion();
// Answers it: with Cancel (nothing is replaced).
void cancelDesktopQuestion();
// For dialogInWorkArea: the desktop's question of the modal file dialog shown now, its frame
// included. While there is none, the file dialog's own accept button (Save) is pressed once, as
// far as the dialog itself, from the event loop: a save over an existing file asks its question
// first, in a loop of its own. `accepted` says whether it was pressed.
std::optional<ScreenRect> desktopQuestionOfFileDialog(bool& accepted);

// Whether `place` (in the display's pixels) lies whole on the screen that shows `near`.
bool onTheScreen(const ScreenRect& place, const wxTopLevelWindow& near);

// The faults as lines for a test's message.
std::string describeFaults(const std::vector<std::string>& faults);

}  // namespace sonnarius::gui::testing
