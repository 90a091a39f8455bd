#pragma once
#include <filesystem>
#include <string>

#include "gui/pixels.h"

class wxWindow;

// Reading back what a window shows: its client area is drawn, then read from the screen where it
// lies, so controls appear as the user sees them (a window above it would be read instead). The
// window must be shown and lie on the screen. Main thread only.
namespace sonnarius::gui {

// The X server's window of the window's top-level window (0 before it is made).
unsigned long topLevelId(wxWindow& window);

// Whether the X server shows the window's top-level window (a window manager maps a window shown by
// the program once it has framed it).
bool mappedOnScreen(wxWindow& window);

// Waits (running the event loop, up to a minute) until the window is on the screen and paints its
// pending updates and its children's; then the part of its client area on the
// screen in the display's pixels (at scale 2 twice the window's own in each direction), empty when
// the window has no area or none of it is on the screen.
Pixels captureWindow(wxWindow& window);

// A capture as a PNG file (screenshots that smoke tests keep); the empty string on success, else
// the reason naming the file.
std::string writePngFile(const std::filesystem::path& path, const Pixels& image);

}  // namespace sonnarius::gui
