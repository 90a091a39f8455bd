#pragma once
#include <functional>

class wxTopLevelWindow;

// A top-level window that another program destroys (a window manager's kill, `xdotool
// windowclose`, any client calling XDestroyWindow on it): the desktop's toolkit would then destroy
// the window's widgets under the toolkit objects that still use them, and the program would go on
// without a window, reading fields that are gone. Watched here, the widgets stay in place and
// `gone` runs instead, so the program can end the window itself. Main thread.
namespace sonnarius::gui {

// Calls `gone` (main thread, from the event loop) when the window's display window is destroyed
// from outside. False when the window cannot be watched (not an X display, or the toolkit's
// calls not found); the window then behaves as the desktop's toolkit makes it.
bool watchOutsideDestroy(wxTopLevelWindow& window, std::function<void()> gone);

// Whether `id` (an X window id) is a watched window of ours that another program destroyed. The
// display's error handler (Toolkit) lets errors about it go: requests the toolkit sent before it
// learned of the destruction fail on the server, and must not end the program.
bool destroyedFromOutside(unsigned long id);

}  // namespace sonnarius::gui
