#pragma once
#include <chrono>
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

// How long a capture waits for the window manager to show a window shown a moment ago: as long as a
// loaded machine may take. The wait is said once it has lasted platform::kLibraryWaitWord, as every
// wait of the programs is, and a first termination signal ends it.
inline constexpr std::chrono::seconds kCaptureWait{30};

// What a capture came to: the window's pixels, or why there are none.
struct WindowCapture {
    Pixels image;
    std::string refused;  // empty when `image` holds what the screen shows of the window
};

// Waits (running the event loop, up to `patience`) until the window is on the screen, paints its
// pending updates and its children's, and reads the part of its client area on the screen in the
// display's pixels (at scale 2 twice the window's own in each direction). A window not shown, not on
// the screen once the wait ended, without an area or wholly off the screen is refused, saying so
// ("the window 'Sonnarius' was not shown on the screen within 30 s"): never a capture of whatever
// was drawn there. (A test may wait less for a window it keeps off the screen.)
WindowCapture captureWindow(wxWindow& window, std::chrono::milliseconds patience = kCaptureWait);

// A capture as a PNG file (screenshots that smoke tests keep); the empty string on success, else
// the reason naming the file.
std::string writePngFile(const std::filesystem::path& path, const Pixels& image);

}  // namespace sonnarius::gui
