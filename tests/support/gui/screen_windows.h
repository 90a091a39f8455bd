#pragma once
#include <optional>
#include <string>
#include <vector>

// What the display shows, asked of the X server itself rather than of the toolkit: the desktop's
// own dialogs (GTK's file dialog) are windows the toolkit neither lists nor measures.
namespace sonnarius::gui::testing {

struct ScreenRect {
    int x = 0, y = 0, width = 0, height = 0;
};

// The rectangle on the screen of the shown window titled `title` (the first one found from the
// root down); nothing while there is none.
std::optional<ScreenRect> shownWindowTitled(const std::string& title);

// The same window's rectangle with the window manager's frame around it: the frame's, or the
// window's own where none frames it.
std::optional<ScreenRect> framedWindowTitled(const std::string& title);

// The rectangle of the X server's window `windowId` with the window manager's frame around it.
std::optional<ScreenRect> framedWindowWithId(unsigned long windowId);

// The screen's work area as the window manager publishes it (_NET_WORKAREA of the first desktop),
// in the display's pixels; the whole screen where it publishes none.
ScreenRect workAreaOnScreen();

// Whether `inner` lies wholly inside `outer`.
bool holds(const ScreenRect& outer, const ScreenRect& inner);
std::string describe(const ScreenRect& rect);

// Sets the size of the screen through RandR to one the X server lists, as `xrandr -s` does (a
// nested X server that can be resized lists several); false when it lists no such size or refused.
bool setScreenSize(int width, int height);

// Whether this runs on the nested screen of tests/support/gui/nested_screen.sh (it says so in
// SONNARIUS_NESTED_SCREEN): there a size RandR refuses is a fault, elsewhere a reason to skip.
bool onNestedScreen();

// A panel of the desktop: a dock window that reserves `right` pixels at the screen's right edge and
// `bottom` at its bottom edge, which the window manager takes out of the work area while the panel
// is there. Made from a connection of its own, gone with the object.
class Panel {
public:
    Panel(int right, int bottom);
    ~Panel();
    Panel(const Panel&) = delete;
    Panel& operator=(const Panel&) = delete;
    bool shown() const { return display_ != nullptr && window_ != 0; }

private:
    void* display_ = nullptr;
    unsigned long window_ = 0;
};

// The screens the X server joins into one desktop through Xinerama, as it lists them, asked of it
// over a connection of its own (a nested server of two screens: tests/support/gui/nested_screen.sh
// 640x1024+640x1024); empty where it joins none.
std::vector<ScreenRect> joinedScreens();

// The size of the X server's window `windowId` as the server holds it now (asked of it over a
// connection of its own, so nothing the toolkit caches stands in); nothing when there is none.
std::optional<ScreenRect> serverRectOf(unsigned long windowId);

// Destroys the shown window titled `title` as another program does (a window manager's kill,
// `xdotool windowclose`): from a connection of its own. False when there is none.
bool destroyShownWindowTitled(const std::string& title);

// Asks the window manager to close the X server's window `windowId` as its close button does
// (_NET_CLOSE_WINDOW: the manager sends the window WM_DELETE_WINDOW), from a connection of its own.
// False when there is no display.
bool askToCloseWindow(unsigned long windowId);

// Asks the window manager to move the X server's window `windowId` so that its frame's top left
// corner lies at (x, y), as a person's drag of its title bar does (_NET_MOVERESIZE_WINDOW from a
// pager: the manager moves it, no program of the window's asked), from a connection of its own.
// False when there is no display.
bool moveAsAPerson(unsigned long windowId, int x, int y);

// Has the X server close the connection of the program that owns the shown window titled `title`,
// as `xdotool windowkill`, `xkill` and a window manager's "force quit" do: from a connection of its
// own. False when there is none.
bool killClientOfShownWindowTitled(const std::string& title);

}  // namespace sonnarius::gui::testing
