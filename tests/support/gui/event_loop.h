#pragma once
#include <chrono>
#include <functional>

class wxTopLevelWindow;
class wxWindow;

// Driving the toolkit's event loop from a test on the main thread: runs what is pending (posted
// tasks, paints, timers that are due) until a condition holds or a deadline passes.
namespace sonnarius::gui::testing {

// Runs every pending event once.
void runPendingEvents();

// Runs events until the X server shows the window (a window manager maps a window once it has
// framed it) and the toolkit knows its frame; false when minutes passed first.
bool runEventsUntilOnScreen(wxTopLevelWindow& window);

// Clicks the middle of `control` with the left mouse button through the display server, as a
// person does (the pointer moved there first), and runs the events that follow.
void clickWithMouse(wxWindow& control);

// Makes the window the one that has the keyboard, as a person does where raising it is not enough
// (a window manager gives the keyboard to a window the program raises only on a person's
// action): raised, else clicked on its title bar; false when it did not get the keyboard within
// minutes.
bool activate(wxTopLevelWindow& window);

// Runs events until `done()` is true, looking between runs as every test waits (polling/poll.h);
// false when `limit` passed first. What a window shows after it asked the window manager for a
// size is such a wait: the manager answers when it gets to it, and its late answer to an earlier
// size lays the window out at that size for a moment.
bool runEventsUntil(const std::function<bool()>& done, std::chrono::milliseconds limit);

}  // namespace sonnarius::gui::testing
