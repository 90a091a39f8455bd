#pragma once
#include "gui/pixels.h"

// What the screen shows in a rectangle of it, read from the X server's root window in one request
// on the toolkit's own display connection (after everything the toolkit has sent so far): a
// window's own buffer may hold controls the screen does not show. Main thread, toolkit started.
namespace sonnarius::gui {

// Whether the X server shows the display window `windowId` (an X window id): mapped, with every
// window it lies in.
bool viewableOnScreen(unsigned long windowId);

// The part of the rectangle (screen coordinates, in the display's pixels) that lies on the
// screen; empty when none does or the display is not an X display.
Pixels captureScreen(int x, int y, int width, int height);

}  // namespace sonnarius::gui
