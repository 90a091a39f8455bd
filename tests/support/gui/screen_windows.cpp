#include "tests/support/gui/screen_windows.h"

#include <X11/Xlib.h>

#include <memory>
#include <string>

namespace sonnarius::gui::testing {
namespace {

struct Found {
    Window window = 0;
    ScreenRect rect;
};

// The window's title as UTF-8: the desktop's toolkit sets the old name property in Latin-1 or
// compound text when the title is not plain ASCII ("Sonnarius – Voicing"), the newer one always
// in UTF-8.
std::optional<std::string> titleOf(Display* display, Window window) {
    const Atom utf8Name = XInternAtom(display, "_NET_WM_NAME", False);
    const Atom utf8String = XInternAtom(display, "UTF8_STRING", False);
    Atom type = 0;
    int format = 0;
    unsigned long count = 0, after = 0;
    unsigned char* data = nullptr;
    if (XGetWindowProperty(display, window, utf8Name, 0, 4096, False, utf8String, &type, &format, &count, &after,
                           &data) == Success &&
        data != nullptr) {
        std::string title(reinterpret_cast<const char*>(data), count);
        XFree(data);
        if (type == utf8String && format == 8) return title;
    }
    char* name = nullptr;
    if (XFetchName(display, window, &name) == 0 || name == nullptr) return std::nullopt;
    std::string title(name);
    XFree(name);
    return title;
}

std::optional<Found> search(Display* display, Window window, const std::string& title) {
    if (const std::optional<std::string> name = titleOf(display, window)) {
        const bool match = title == *name;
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

// `request` (XDestroyWindow, XKillClient) on the shown window titled `title`, from a connection of
// its own, waited for by the server; false when there is none.
bool requestOnShownWindowTitled(const std::string& title, int (*request)(Display*, Window)) {
    const std::unique_ptr<Display, int (*)(Display*)> display(XOpenDisplay(nullptr), XCloseDisplay);
    if (!display) return false;
    const auto found = search(display.get(), DefaultRootWindow(display.get()), title);
    if (!found) return false;
    request(display.get(), found->window);
    XSync(display.get(), False);
    return true;
}

}  // namespace

std::optional<ScreenRect> shownWindowTitled(const std::string& title) {
    const std::unique_ptr<Display, int (*)(Display*)> display(XOpenDisplay(nullptr), XCloseDisplay);
    if (!display) return std::nullopt;
    const auto found = search(display.get(), DefaultRootWindow(display.get()), title);
    if (!found) return std::nullopt;
    return found->rect;
}

std::optional<ScreenRect> serverRectOf(unsigned long windowId) {
    if (windowId == 0) return std::nullopt;
    const std::unique_ptr<Display, int (*)(Display*)> display(XOpenDisplay(nullptr), XCloseDisplay);
    if (!display) return std::nullopt;
    // A window gone meanwhile is an error of the request, not of the test: the default handler
    // would end the program.
    const auto previous = XSetErrorHandler([](Display*, XErrorEvent*) { return 0; });
    XWindowAttributes a{};
    const bool found = XGetWindowAttributes(display.get(), windowId, &a) != 0;
    XSync(display.get(), False);
    XSetErrorHandler(previous);
    if (!found) return std::nullopt;
    return ScreenRect{a.x, a.y, a.width, a.height};
}

bool destroyShownWindowTitled(const std::string& title) { return requestOnShownWindowTitled(title, XDestroyWindow); }

bool killClientOfShownWindowTitled(const std::string& title) { return requestOnShownWindowTitled(title, XKillClient); }

}  // namespace sonnarius::gui::testing
