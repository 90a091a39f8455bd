#pragma once
#include <chrono>
#include <functional>

#include <wx/gdicmn.h>

class wxTopLevelWindow;
class wxWindow;

// Driving the toolkit's event loop from a test on the main thread: runs what is pending (posted
// tasks, paints, timers that are due) until a condition holds or a deadline passes, and drives the
// display server's mouse and keyboard as a person does. These are a window test's only ways to run
// events and to give input (scripts/check-window-tests.py refuses the toolkit's own in tests): what
// the X server, the window manager, a timer, a thread or another process answers comes when it
// comes, so a test waits for the thing itself, never for a number of passes.
namespace sonnarius::gui::testing {

// Runs, once, what is pending now (for half a second at the most: on a loaded machine events keep
// coming): for what this process does by itself in that pass (its posted events and calls, the
// windows it was told to destroy, its idle handlers), or to let go of windows at a test's end. Not a way to wait for
// anything the X server, the window manager, a timer, a thread or a child answers: a check straight after a pass says
// on its line why one pass is enough.
void runPendingEvents();

// Runs events until `done()` is true, looking between runs as every test waits (polling/poll.h);
// false when `limit` passed first. What a window shows after it asked the window manager for a
// size is such a wait: the manager answers when it gets to it, and its late answer to an earlier
// size lays the window out at that size for a moment.
[[nodiscard]] bool runEventsUntil(const std::function<bool()>& done, std::chrono::milliseconds limit);

// Runs events until the X server shows the window (a window manager maps a window once it has
// framed it) and the toolkit knows its frame; false when minutes passed first.
[[nodiscard]] bool runEventsUntilOnScreen(wxTopLevelWindow& window);

// Runs events until the window manager has answered the window's last request for a size: the
// window on the screen, the X server showing it at the size the toolkit holds and its client area
// laid out at that size, so no late answer to an earlier size is still to come. False when
// minutes passed first.
[[nodiscard]] bool settledOnScreen(wxTopLevelWindow& window);

// Gives the window the client size `client` (within its own limits), as a person's drag does, and
// runs events until the window manager has answered with it (as settledOnScreen). False when
// minutes passed first, or when the manager gave another size.
[[nodiscard]] bool resizeOnScreen(wxTopLevelWindow& window, wxSize client);

// Clicks the middle of `control` with the left mouse button through the display server, as a
// person does (the pointer moved there first, and seen there by the control), and runs events
// until the control has taken the button's release; false when it did not within minutes (the
// click went elsewhere or was lost).
[[nodiscard]] bool clickWithMouse(wxWindow& control);

// The same with a double click: true once the control has taken both releases.
[[nodiscard]] bool doubleClickWithMouse(wxWindow& control);

// Presses and lets go `key` (a wxKeyCode) on the display server's keyboard, as a person does, and
// runs events until the window that has the keyboard has taken the press; false when none did
// within minutes.
[[nodiscard]] bool typeKey(int key);

// Makes the window the one that has the keyboard, as a person does where raising it is not enough
// (a window manager gives the keyboard to a window the program raises only on a person's
// action): raised, else clicked on its title bar; false when it did not get the keyboard within
// minutes.
[[nodiscard]] bool activate(wxTopLevelWindow& window);

}  // namespace sonnarius::gui::testing
