#include "tests/support/gui/screen_windows.h"

#include <X11/Xlib.h>

#include <memory>

namespace sonnarius::gui::testing {
namespace {

std::optional<ScreenRect> search(Display* display, Window window, const std::string& title) {
    char* name = nullptr;
    if (XFetchName(display, window, &name) != 0 && name != nullptr) {
        const bool match = title == name;
        XFree(name);
        XWindowAttributes a{};
        if (match && XGetWindowAttributes(display, window, &a) != 0 && a.map_state == IsViewable) {
            int x = 0, y = 0;
            Window child = 0;
            XTranslateCoordinates(display, window, DefaultRootWindow(display), 0, 0, &x, &y, &child);
            return ScreenRect{x, y, a.width, a.height};
        }
    }
    Window root = 0, parent = 0;
    Window* children = nullptr;
    unsigned count = 0;
    if (XQueryTree(display, window, &root, &parent, &children, &count) == 0) return std::nullopt;
    std::optional<ScreenRect> found;
    for (unsigned i = 0; i < count && !found; ++i) found = search(display, children[i], title);
    if (children != nullptr) XFree(children);
    return found;
}

}  // namespace

std::optional<ScreenRect> shownWindowTitled(const std::string& title) {
    const std::unique_ptr<Display, int (*)(Display*)> display(XOpenDisplay(nullptr), XCloseDisplay);
    if (!display) return std::nullopt;
    return search(display.get(), DefaultRootWindow(display.get()), title);
}

}  // namespace sonnarius::gui::testing
