#pragma once
#include <optional>
#include <string>

// What the display shows, asked of the X server itself rather than of the toolkit: the desktop's
// own dialogs (GTK's file dialog) are windows the toolkit neither lists nor measures.
namespace sonnarius::gui::testing {

struct ScreenRect {
    int x = 0, y = 0, width = 0, height = 0;
};

// The rectangle on the screen of the shown window titled `title` (the first one found from the
// root down); nothing while there is none.
std::optional<ScreenRect> shownWindowTitled(const std::string& title);

// The size of the X server's window `windowId` as the server holds it now (asked of it over a
// connection of its own, so nothing the toolkit caches stands in); nothing when there is none.
std::optional<ScreenRect> serverRectOf(unsigned long windowId);

// Destroys the shown window titled `title` as another program does (a window manager's kill,
// `xdotool windowclose`): from a connection of its own. False when there is none.
bool destroyShownWindowTitled(const std::string& title);

// Has the X server close the connection of the program that owns the shown window titled `title`,
// as `xdotool windowkill`, `xkill` and a window manager's "force quit" do: from a connection of its
// own. False when there is none.
bool killClientOfShownWindowTitled(const std::string& title);

}  // namespace sonnarius::gui::testing
