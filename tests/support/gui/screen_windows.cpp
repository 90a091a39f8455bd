#include "tests/support/gui/screen_windows.h"

#include <X11/Xlib.h>

#include <memory>

namespace sonnarius::gui::testing {
namespace {

struct Found {
    Window window = 0;
    ScreenRect rect;
};

std::optional<Found> search(Display* display, Window window, const std::string& title) {
    char* name = nullptr;
    if (XFetchName(display, window, &name) != 0 && name != nullptr) {
        const bool match = title == name;
        XFree(name);
        XWindowAttributes a{};
        if (match && XGetWindowAttributes(display, window, &a) != 0 && a.map_state == IsViewable) {
            int x = 0, y = 0;
            Window child = 0;
            XTranslateCoordinates(display, window, DefaultRootWindow(display), 0, 0, &x, &y, &child);
            return Found{window, ScreenRect{x, y, a.width, a.height}};
        }
    }
    Window root = 0, parent = 0;
    Window* children = nullptr;
    unsigned count = 0;
    if (XQueryTree(display, window, &root, &parent, &children, &count) == 0) return std::nullopt;
    std::optional<Found> found;
    for (unsigned i = 0; i < count && !found; ++i) found = search(display, children[i], title);
    if (children != nullptr) XFree(children);
    return found;
}

}  // namespace

std::optional<ScreenRect> shownWindowTitled(const std::string& title) {
    const std::unique_ptr<Display, int (*)(Display*)> display(XOpenDisplay(nullptr), XCloseDisplay);
    if (!display) return std::nullopt;
    const auto found = search(display.get(), DefaultRootWindow(display.get()), title);
    if (!found) return std::nullopt;
    return found->rect;
}

bool destroyShownWindowTitled(const std::string& title) {
    const std::unique_ptr<Display, int (*)(Display*)> display(XOpenDisplay(nullptr), XCloseDisplay);
    if (!display) return false;
    const auto found = search(display.get(), DefaultRootWindow(display.get()), title);
    if (!found) return false;
    XDestroyWindow(display.get(), found->window);
    XSync(display.get(), False);
    return true;
}

}  // namespace sonnarius::gui::testing
