#pragma once
#include <string>
#include <vector>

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

// The faults as lines for a test's message.
std::string describeFaults(const std::vector<std::string>& faults);

}  // namespace sonnarius::gui::testing
