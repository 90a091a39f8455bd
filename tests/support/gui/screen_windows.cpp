/*
 * Asks the X server about windows and screens through Xlib and changes them the same way: sizes,
 * panels, closing, moving, destroying. A lookup by title walks the window tree from the root; the
 * window found is then measured as it is, measured with its frame, or handed to a request. The
 * functions that talk to the server open a connection of their own and close it on return, so they
 * share no connection or cache; a Panel holds its connection for as long as it lives. Requests
 * that change something end in XSync, which waits for the server but not for the window manager,
 * so its answer has to be polled for.
 */
#include "tests/support/gui/screen_windows.h"

#include <X11/Xatom.h>
#include <X11/Xlib.h>

#include <dlfcn.h>

#include <algorithm>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

namespace sonnarius::gui::testing {
namespace {

// The rectangle is the window's inside, without its border or frame, measured from the root's
// origin.
struct Found {
    Window window = 0;
    ScreenRect rect;
};

using Connection = std::unique_ptr<Display, int (*)(Display*)>;
// Holds null when the display cannot be opened, so callers test it first; the deleter does not run
// on null.
Connection connect() { return Connection(XOpenDisplay(nullptr), XCloseDisplay); }

// The rectangle of `window`'s ancestor just below the root: the window manager's frame around it.
std::optional<ScreenRect> frameAround(Display* display, Window window) {
    Window root = 0, parent = 0;
    Window* children = nullptr;
    unsigned count = 0;
    // Climbs until the parent is the root. For a client inside a frame, the first round moves up
    // to the frame and the second finds the root above it and stops there; an unframed window
    // stops in the first round as itself. The root has parent 0, which ends the loop too.
    for (;;) {
        if (XQueryTree(display, window, &root, &parent, &children, &count) == 0) return std::nullopt;
        // Xlib allocates the list anew in each round, and just the parent is needed here.
        if (children != nullptr) XFree(children);
        if (parent == root || parent == 0) break;
        window = parent;
    }
    XWindowAttributes a{};
    if (XGetWindowAttributes(display, window, &a) == 0) return std::nullopt;
    int x = 0, y = 0;
    Window child = 0;
    // This gives where the inside of the border starts. With a border of 1, an inside starting at
    // x 100 and 400 wide becomes x 99 and width 402.
    XTranslateCoordinates(display, window, root, 0, 0, &x, &y, &child);
    // The frame's border lies outside its origin.
    return ScreenRect{x - a.border_width, y - a.border_width, a.width + 2 * a.border_width,
                      a.height + 2 * a.border_width};
}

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
    // The length counts 32-bit units, so up to 16384 bytes of title are read. Success alone does
    // not prove there is a title: a missing property or one of another type reports it too, hence
    // the checks on the data, type and format.
    if (XGetWindowProperty(display, window, utf8Name, 0, 4096, False, utf8String, &type, &format, &count, &after,
                           &data) == Success &&
        data != nullptr) {
        // Copied by the count the server gave, before the buffer is freed.
        std::string title(reinterpret_cast<const char*>(data), count);
        XFree(data);
        if (type == utf8String && format == 8) return title;
    }
    // Reached when the newer property is missing or not UTF-8. A window with neither name yields
    // nothing and so matches no title.
    char* name = nullptr;
    if (XFetchName(display, window, &name) == 0 || name == nullptr) return std::nullopt;
    std::string title(name);
    XFree(name);
    return title;
}

// Depth first, a window before its children. A window with the right title that is not viewable
// does not end the search: its children and the windows after it are still tried.
std::optional<Found> search(Display* display, Window window, const std::string& title) {
    if (const std::optional<std::string> name = titleOf(display, window)) {
        const bool match = title == *name;
        XWindowAttributes a{};
        // IsViewable requires all ancestors to be mapped as well, so a mapped window inside a
        // hidden parent is passed over.
        if (match && XGetWindowAttributes(display, window, &a) != 0 && a.map_state == IsViewable) {
            int x = 0, y = 0;
            Window child = 0;
            // The attributes give a position relative to the parent, which is the frame for a
            // framed window. A borderless client at (1, 20) in a frame whose inside starts at
            // (300, 200) comes out as (301, 220).
            XTranslateCoordinates(display, window, DefaultRootWindow(display), 0, 0, &x, &y, &child);
            return Found{window, ScreenRect{x, y, a.width, a.height}};
        }
    }
    Window root = 0, parent = 0;
    Window* children = nullptr;
    unsigned count = 0;
    if (XQueryTree(display, window, &root, &parent, &children, &count) == 0) return std::nullopt;
    std::optional<Found> found;
    // The server lists children from the bottom of the stack to the top, so of two siblings with
    // the same title the lower one is found.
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
    // The request's own result is not looked at: true means that a window was found and the
    // request processed.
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

// Unlike shownWindowTitled, the position here is relative to the parent window, so for a framed
// window it is the offset inside the frame; the size does not depend on that.
std::optional<ScreenRect> serverRectOf(unsigned long windowId) {
    if (windowId == 0) return std::nullopt;
    const std::unique_ptr<Display, int (*)(Display*)> display(XOpenDisplay(nullptr), XCloseDisplay);
    if (!display) return std::nullopt;
    // A window gone meanwhile is an error of the request, not of the test: the default handler
    // would end the program.
    const auto previous = XSetErrorHandler([](Display*, XErrorEvent*) { return 0; });
    XWindowAttributes a{};
    const bool found = XGetWindowAttributes(display.get(), windowId, &a) != 0;
    // Brings in any error still under way while the quiet handler is in place. The handler belongs
    // to the whole process, not to this connection, so the previous one must come back on every
    // path after this.
    XSync(display.get(), False);
    XSetErrorHandler(previous);
    if (!found) return std::nullopt;
    return ScreenRect{a.x, a.y, a.width, a.height};
}

std::optional<ScreenRect> framedWindowTitled(const std::string& title) {
    const Connection display = connect();
    if (!display) return std::nullopt;
    const auto found = search(display.get(), DefaultRootWindow(display.get()), title);
    if (!found) return std::nullopt;
    return frameAround(display.get(), found->window);
}

std::optional<ScreenRect> framedWindowWithId(unsigned long windowId) {
    const Connection display = connect();
    if (!display || windowId == 0) return std::nullopt;
    // A window gone meanwhile is an error of the request, not of the test.
    const auto previous = XSetErrorHandler([](Display*, XErrorEvent*) { return 0; });
    const auto found = frameAround(display.get(), windowId);
    // As in serverRectOf, errors must arrive before the previous handler returns. A window that
    // vanishes during the climb makes frameAround give nothing.
    XSync(display.get(), False);
    XSetErrorHandler(previous);
    return found;
}

ScreenRect workAreaOnScreen() {
    const Connection display = connect();
    // An area without size: no rectangle of positive size lies inside it.
    if (!display) return {};
    Display* d = display.get();
    const Window root = DefaultRootWindow(d);
    // Stays the answer when the property is missing or malformed.
    ScreenRect area{0, 0, DisplayWidth(d, DefaultScreen(d)), DisplayHeight(d, DefaultScreen(d))};
    Atom type = 0;
    int format = 0;
    unsigned long count = 0, after = 0;
    unsigned char* data = nullptr;
    if (XGetWindowProperty(d, root, XInternAtom(d, "_NET_WORKAREA", False), 0, 4, False, XA_CARDINAL, &type, &format,
                           &count, &after, &data) == Success &&
        data != nullptr) {
        if (format == 32 && count >= 4) {
            // Xlib hands out items of format 32 as C longs, which take 8 bytes each on 64-bit
            // Linux, so they must not be read as 32-bit integers.
            const auto* v = reinterpret_cast<const long*>(data);
            area = ScreenRect{static_cast<int>(v[0]), static_cast<int>(v[1]), static_cast<int>(v[2]),
                              static_cast<int>(v[3])};
        }
        XFree(data);
    }
    return area;
}

// Edges may touch. In an area from 0 to 1280, a rectangle at x 880 and 400 wide ends at 1280 and
// is inside; at x 881 it is not.
bool holds(const ScreenRect& outer, const ScreenRect& inner) {
    return inner.x >= outer.x && inner.y >= outer.y && inner.x + inner.width <= outer.x + outer.width &&
           inner.y + inner.height <= outer.y + outer.height;
}

// Reads like an X geometry, such as 400x300+100+50; a negative x of -5 shows as +-5.
std::string describe(const ScreenRect& r) {
    return std::to_string(r.width) + "x" + std::to_string(r.height) + "+" + std::to_string(r.x) + "+" +
           std::to_string(r.y);
}

bool setScreenSize(int width, int height) {
    // RandR's library, loaded with the desktop's toolkit; its header is not part of the build.
    struct Size {
        // Must match the library's own struct in order and types, since no header lets the
        // compiler check it.
        int width, height, mwidth, mheight;
    };
    using GetInfo = void* (*)(Display*, Window);
    using Sizes = Size* (*)(void*, int*);
    using Current = unsigned short (*)(void*, unsigned short*);  // the size's index; the rotation through the pointer
    using SetConfig = int (*)(Display*, void*, Drawable, int, unsigned short, Time);
    using FreeInfo = void (*)(void*);
    // Takes the copy already in the process if there is one. The handle is not closed, so the
    // functions looked up below stay valid.
    void* library = ::dlopen("libXrandr.so.2", RTLD_NOW | RTLD_NOLOAD);
    if (library == nullptr) library = ::dlopen("libXrandr.so.2", RTLD_NOW);
    if (library == nullptr) return false;
    const auto getInfo = reinterpret_cast<GetInfo>(::dlsym(library, "XRRGetScreenInfo"));
    const auto sizes = reinterpret_cast<Sizes>(::dlsym(library, "XRRConfigSizes"));
    const auto current = reinterpret_cast<Current>(::dlsym(library, "XRRConfigCurrentConfiguration"));
    const auto setConfig = reinterpret_cast<SetConfig>(::dlsym(library, "XRRSetScreenConfig"));
    const auto freeInfo = reinterpret_cast<FreeInfo>(::dlsym(library, "XRRFreeScreenConfigInfo"));
    const Connection display = connect();
    // A symbol the library lacks is null, so all are checked before the first call.
    if (!display || !getInfo || !sizes || !current || !setConfig || !freeInfo) return false;
    const Window root = DefaultRootWindow(display.get());
    void* config = getInfo(display.get(), root);
    if (config == nullptr) return false;
    int count = 0;
    // The list belongs to the configuration: it is not freed by itself and must not be read after
    // freeInfo.
    const Size* listed = sizes(config, &count);
    // Stays -1 when the size is not listed, and then the server is not asked to change anything.
    int index = -1;
    for (int i = 0; i < count; ++i)
        if (listed[i].width == width && listed[i].height == height) index = i;
    unsigned short turned = 0;
    (void)current(config, &turned);
    // Passes the present rotation back, so that the size alone changes.
    const bool set = index >= 0 && setConfig(display.get(), config, root, index, turned, CurrentTime) == Success;
    freeInfo(config);
    XSync(display.get(), False);
    return set;
}

bool onNestedScreen() {
    const char* nested = std::getenv("SONNARIUS_NESTED_SCREEN");
    return nested != nullptr && *nested != '\0';
}

Panel::Panel(int right, int bottom) {
    Display* d = XOpenDisplay(nullptr);
    if (d == nullptr) return;
    // Kept open because the server destroys a client's windows when its connection closes, which
    // would end the reservation.
    display_ = d;
    const int screen = DefaultScreen(d);
    const int width = DisplayWidth(d, screen), height = DisplayHeight(d, screen);
    XSetWindowAttributes attributes{};
    attributes.background_pixel = BlackPixel(d, screen);
    // X refuses a window of width 0, so the strip is at least one pixel wide even when nothing is
    // reserved at the right. On a screen 1280 wide, a right of 64 puts it at x 1216.
    window_ = XCreateWindow(d, RootWindow(d, screen), width - std::max(right, 1), 0, std::max(right, 1), height, 0,
                            CopyFromParent, InputOutput, CopyFromParent, CWBackPixel, &attributes);
    const Atom type = XInternAtom(d, "_NET_WM_WINDOW_TYPE", False);
    const Atom dock = XInternAtom(d, "_NET_WM_WINDOW_TYPE_DOCK", False);
    XChangeProperty(d, window_, type, XA_ATOM, 32, PropModeReplace, reinterpret_cast<const unsigned char*>(&dock), 1);
    // left, right, top, bottom; then the start and end of each along its edge.
    const long strut[12] = {0, right, 0, bottom, 0, 0, 0, height - 1, 0, 0, 0, width - 1};
    // With right 64 and bottom 40 on a 1280x1024 screen, the right strut runs from 0 to 1023 and
    // the bottom one from 0 to 1279, both ends included.
    XChangeProperty(d, window_, XInternAtom(d, "_NET_WM_STRUT_PARTIAL", False), XA_CARDINAL, 32, PropModeReplace,
                    reinterpret_cast<const unsigned char*>(strut), 12);
    // The older form, for window managers that do not read the partial one: the first four values
    // of the same array.
    XChangeProperty(d, window_, XInternAtom(d, "_NET_WM_STRUT", False), XA_CARDINAL, 32, PropModeReplace,
                    reinterpret_cast<const unsigned char*>(strut), 4);
    // Mapped last, so the window manager finds the type and struts already set when it takes the
    // window in.
    XMapWindow(d, window_);
    XSync(d, False);
}

Panel::~Panel() {
    if (display_ == nullptr) return;
    auto* d = static_cast<Display*>(display_);
    if (window_ != 0) XDestroyWindow(d, window_);
    XCloseDisplay(d);
}

std::vector<ScreenRect> joinedScreens() {
    // Xinerama's library, loaded with the desktop's toolkit; its header is not part of the build.
    struct ScreenInfo {
        int number;
        short x, y, width, height;
    };
    using Active = int (*)(Display*);
    using Query = ScreenInfo* (*)(Display*, int*);
    void* library = ::dlopen("libXinerama.so.1", RTLD_NOW | RTLD_NOLOAD);
    if (library == nullptr) library = ::dlopen("libXinerama.so.1", RTLD_NOW);
    std::vector<ScreenRect> screens;
    if (library == nullptr) return screens;
    const auto active = reinterpret_cast<Active>(::dlsym(library, "XineramaIsActive"));
    const auto query = reinterpret_cast<Query>(::dlsym(library, "XineramaQueryScreens"));
    const Connection display = connect();
    // An inactive extension gives the same empty list as a missing library or display.
    if (!display || !active || !query || active(display.get()) == 0) return screens;
    int count = 0;
    // The list may be null; otherwise it is Xlib's memory, copied below and then freed.
    ScreenInfo* listed = query(display.get(), &count);
    for (int i = 0; listed != nullptr && i < count; ++i)
        screens.push_back({listed[i].x, listed[i].y, listed[i].width, listed[i].height});
    if (listed != nullptr) XFree(listed);
    return screens;
}

// Takes away the window and its children; the program that made it keeps its connection.
bool destroyShownWindowTitled(const std::string& title) { return requestOnShownWindowTitled(title, XDestroyWindow); }

// Ends the owner's whole connection, so its other windows made over it go too.
bool killClientOfShownWindowTitled(const std::string& title) { return requestOnShownWindowTitled(title, XKillClient); }

bool askToCloseWindow(unsigned long windowId) {
    const Connection display = connect();
    if (!display || windowId == 0) return false;
    XEvent event{};
    event.xclient.type = ClientMessage;
    event.xclient.window = windowId;
    event.xclient.message_type = XInternAtom(display.get(), "_NET_CLOSE_WINDOW", False);
    event.xclient.format = 32;
    event.xclient.data.l[0] = CurrentTime;
    event.xclient.data.l[1] = 2;  // a person's request, through a pager or a task bar
    // The event goes to the root with these masks because the window manager listens there; the
    // window meant is named inside the event. True says the message was sent, not that the window
    // closed.
    XSendEvent(display.get(), DefaultRootWindow(display.get()), False, SubstructureRedirectMask | SubstructureNotifyMask,
               &event);
    XSync(display.get(), False);
    return true;
}

bool moveAsAPerson(unsigned long windowId, int x, int y) {
    const Connection display = connect();
    if (!display || windowId == 0) return false;
    XEvent event{};
    event.xclient.type = ClientMessage;
    event.xclient.window = windowId;
    event.xclient.message_type = XInternAtom(display.get(), "_NET_MOVERESIZE_WINDOW", False);
    event.xclient.format = 32;
    // The window's own gravity (0), x and y given (bits 8 and 9), asked by a pager (2, bit 12 on).
    event.xclient.data.l[0] = (1 << 8) | (1 << 9) | (2 << 12);
    // The width and height after these stay 0 and their bits are unset, so the window keeps its
    // size.
    event.xclient.data.l[1] = x;
    event.xclient.data.l[2] = y;
    XSendEvent(display.get(), DefaultRootWindow(display.get()), False, SubstructureRedirectMask | SubstructureNotifyMask,
               &event);
    XSync(display.get(), False);
    return true;
}

}  // namespace sonnarius::gui::testing
