#pragma once
#include <filesystem>
#include <string>

#include "gui/pixels.h"

class wxWindow;

// Reading back what a window shows: its client area is drawn, then copied from the display into
// a memory bitmap, so native controls appear as the user sees them. The window must be shown and
// lie on the screen (under a virtual X server it always does). Main thread only.
namespace sonnarius::gui {

// Paints pending updates of the window and its children first; empty when the window has no area.
Pixels captureWindow(wxWindow& window);

// A capture as a PNG file (screenshots that smoke tests keep); the empty string on success, else
// the reason naming the file.
std::string writePngFile(const std::filesystem::path& path, const Pixels& image);

}  // namespace sonnarius::gui
