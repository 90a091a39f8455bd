#include "gui/screen_fit.h"

#include <wx/display.h>

#include <wx/toplevel.h>
#include <wx/utils.h>
#include <X11/Xatom.h>
#include <X11/Xlib.h>

#include <dlfcn.h>

#include <algorithm>
#include <functional>
#include <cstdlib>
#include <optional>
#include <utility>
#include <vector>

#include "gui/monitor_area.h"

namespace sonnarius::gui {

FittedPlace fitInArea(const wxRect& client, const FrameSides& frame, const wxRect& area, const wxSize& least) {
    const int aroundX = frame.left + frame.right, aroundY = frame.top + frame.bottom;
    const int width = std::max({std::min(client.width, area.width - aroundX), least.x, 1});
    const int height = std::max({std::min(client.height, area.height - aroundY), least.y, 1});
    // Moved in from the right and bottom first: the left and top edges win where both cannot hold.
    const int outerWidth = width + aroundX, outerHeight = height + aroundY;
    int x = client.x - frame.left, y = client.y - frame.top;
    x = std::max(std::min(x, area.x + area.width - outerWidth), area.x);
    y = std::max(std::min(y, area.y + area.height - outerHeight), area.y);
    return {{x, y}, {width, height}};
}

namespace {

// The same rectangle but for a pixel on any side: at a scale of 2 the frame's odd sides are halved
// and rounded, so what the toolkit holds and what the screen shows differ by one.
bool nearly(const wxRect& a, const wxRect& b) {
    return std::abs(a.x - b.x) <= 1 && std::abs(a.y - b.y) <= 1 && std::abs(a.GetRight() - b.GetRight()) <= 1 &&
           std::abs(a.GetBottom() - b.GetBottom()) <= 1;
}

bool nearly(const FittedPlace& a, const FittedPlace& b) {
    return nearly(wxRect(a.outer, a.client), wxRect(b.outer, b.client));
}

}  // namespace

FitStep nextFitStep(FitMemory& m, const FitSight& s) {
    using Action = FitStep::Action;
    // Something the window waits for: its first fit, a change of the screen, an answer to a request.
    const auto waitFor = [&m]() -> FitStep {
        if (m.placed && !m.screenChanged && !m.asked) return {};
        ++m.waits;
        return {Action::lookAgain, {}};
    };
    if (!s.framed) return m.waits < kFitPatience ? waitFor() : FitStep{};
    if (s.programAsked && m.waits < kFitPatience) {
        // The program's place, as it asked for it once the window was shown: the first fit is
        // dropped, and a change of the screen waits for the answer.
        m.placed = true;
        return waitFor();
    }
    const bool first = !m.placed;
    m.placed = true;
    const FittedPlace now{s.framedRect.GetPosition(), s.client.GetSize()};
    bool askAgain = false;
    if (m.asked && nearly(now, *m.asked)) {
        m.asked.reset();
        m.asks = 0;
    } else if (m.asked && !m.screenChanged) {
        // Not answered yet: what the screen shows meanwhile (half of a move and a resize, a size the
        // window manager gave on its way) is nobody's, and no size before a cut is forgotten for it.
        if (m.waits < kFitPatience) return waitFor();
        // Lost on its way: asked again, a few times at the most.
        if (m.asks >= kFitAsks) {
            m.asked.reset();
            m.asks = 0;
            m.fitted = s.client.GetSize();
        } else {
            askAgain = true;
        }
    }
    const bool screenChanged = std::exchange(m.screenChanged, false);
    const wxSize before = std::exchange(m.seen, s.client.GetSize());
    m.waits = 0;
    // A size the fit did not give it: the program's or the person's, which a later fit starts from.
    if (m.uncut && !screenChanged && !m.asked && s.client.GetSize() != m.fitted) m.uncut.reset();
    if (!s.area) return {};
    // A window the desktop lays out that changed size and now reaches past the area: grown as it
    // filled, or held at a least size that grew after the last fit (the file dialog's list of places
    // filled with a long name after it was cut), which the fit measures again. A move keeps the size:
    // where the person put the window is left alone.
    const bool resizedPast = s.client.GetSize() != before && !s.area->Contains(s.framedRect);
    // Asked again for what it asked, or as large as the toolkit holds the window where that is larger
    // (a window of fixed size it does not make smaller than its content): fitted from that.
    if (askAgain)
        return {Action::fit, wxRect(s.client.GetPosition(), wxSize(std::max(m.asked->client.x, s.client.width),
                                                                    std::max(m.asked->client.y, s.client.height)))};
    if (!first && !screenChanged && !(resizedPast && (s.laidOutByTheDesktop || s.fixedSize))) return {};
    // Cut to an area that has grown since: fitted from the size it had before the cut, which it gets
    // back as far as the area holds it (the tuning window, of a fixed size, stayed cut).
    return {Action::fit, wxRect(s.client.GetPosition(), screenChanged && m.uncut ? *m.uncut : s.client.GetSize())};
}

void noteFit(FitMemory& m, const FittedPlace& place, const FittedPlace& now, wxSize from) {
    if (place.client.x < from.x || place.client.y < from.y) {
        if (!m.uncut) m.uncut = from;
    } else {
        m.uncut.reset();
    }
    m.fitted = place.client;
    if (nearly(place, now)) {
        m.asked.reset();
        m.asks = 0;
        return;
    }
    if (m.asked != place) m.asks = 0;
    m.asked = place;
    ++m.asks;
}

namespace {

// The toolkit's desktop library (GTK 3, GDK, GLib), loaded by the toolkit: its headers are not part
// of the build, so its calls are looked up by name. Each declared as the library declares it.
using GType = unsigned long;
using gboolean = int;
struct GdkRectangle {
    int x = 0, y = 0, width = 0, height = 0;
};
struct GtkRequisition {
    int width = 0, height = 0;
};
struct GList {
    void* data;
    GList* next;
    GList* prev;
};
using EmissionHook = gboolean (*)(void* hint, unsigned count, const void* values, void* data);
using Callback = void (*)();
using FilterFunc = int (*)(void* xevent, void* event, void* data);

constexpr int kGdkToplevel = 1;         // GDK_WINDOW_TOPLEVEL: a window the window manager frames
constexpr int kLeftToTheManager = 0x1 | 0x2 | 0x4 | 0x10 | 0x100;  // withdrawn, minimised, maximised, full screen, tiled
constexpr int kFilterContinue = 0;      // GDK_FILTER_CONTINUE
constexpr int kScrollAsNeeded = 1;      // GTK_POLICY_AUTOMATIC
constexpr int kScrollNever = 2;         // GTK_POLICY_NEVER: the view is as wide (high) as what it shows
constexpr int kEllipsizeNone = 0;       // PANGO_ELLIPSIZE_NONE: a label as wide as its one line
constexpr int kEllipsizeMiddle = 2;     // PANGO_ELLIPSIZE_MIDDLE: a name keeps its start and its end
constexpr int kWrapWord = 0;            // PANGO_WRAP_WORD: a line breaks between words only
constexpr int kWrapWordChar = 2;        // PANGO_WRAP_WORD_CHAR: a word longer than the line between characters too
constexpr int kIdlePriority = 200;      // G_PRIORITY_DEFAULT_IDLE: after the toolkit's sizing and drawing

struct Desktop {
    unsigned (*signalLookup)(const char*, GType) = nullptr;
    unsigned long (*addEmissionHook)(unsigned, unsigned, EmissionHook, void*, void (*)(void*)) = nullptr;
    unsigned long (*connect)(void*, const char*, Callback, void*, void (*)(void*, void*), int) = nullptr;
    void* (*valueObject)(const void*) = nullptr;
    gboolean (*instanceIs)(void*, GType) = nullptr;
    GType (*containerType)() = nullptr;
    GType (*windowType)() = nullptr;
    void* (*widgetWindow)(void*) = nullptr;
    gboolean (*widgetVisible)(void*) = nullptr;
    gboolean (*widgetMapped)(void*) = nullptr;
    void (*preferredSize)(void*, GtkRequisition*, GtkRequisition*) = nullptr;
    gboolean (*decorated)(void*) = nullptr;
    gboolean (*resizable)(void*) = nullptr;
    void (*size)(void*, int*, int*) = nullptr;
    void (*position)(void*, int*, int*) = nullptr;
    void (*resize)(void*, int, int) = nullptr;
    void (*move)(void*, int, int) = nullptr;
    int (*gdkWindowType)(void*) = nullptr;
    int (*gdkState)(void*) = nullptr;
    gboolean (*gdkViewable)(void*) = nullptr;
    void (*frameExtents)(void*, GdkRectangle*) = nullptr;
    int (*origin)(void*, int*, int*) = nullptr;
    int (*width)(void*) = nullptr;
    int (*height)(void*) = nullptr;
    void* (*defaultDisplay)() = nullptr;
    void* (*defaultScreen)() = nullptr;
    int (*screenWidth)(void*) = nullptr;
    int (*screenHeight)(void*) = nullptr;
    void* (*monitorAtWindow)(void*, void*) = nullptr;
    void* (*monitorAtPoint)(void*, int, int) = nullptr;
    void (*workarea)(void*, GdkRectangle*) = nullptr;
    void (*addFilter)(void*, FilterFunc, void*) = nullptr;
    GType (*scrolledType)() = nullptr;
    GList* (*children)(void*) = nullptr;
    void (*listFree)(GList*) = nullptr;
    void (*sizeRequest)(void*, int*, int*) = nullptr;
    void (*setSizeRequest)(void*, int, int) = nullptr;
    void* (*getData)(void*, const char*) = nullptr;
    void (*setDataFull)(void*, const char*, void*, void (*)(void*)) = nullptr;
    void* (*ref)(void*) = nullptr;
    void (*unref)(void*) = nullptr;
    unsigned (*idleAddFull)(int, gboolean (*)(void*), void*, void (*)(void*)) = nullptr;
    unsigned (*timeoutAddFull)(int, unsigned, gboolean (*)(void*), void*, void (*)(void*)) = nullptr;
    GList* (*listToplevels)() = nullptr;
    void (*scrollPolicy)(void*, int*, int*) = nullptr;
    void (*setScrollPolicy)(void*, int, int) = nullptr;
    GType (*labelType)() = nullptr;
    gboolean (*lineWrap)(void*) = nullptr;
    int (*ellipsize)(void*) = nullptr;
    void (*setEllipsize)(void*, int) = nullptr;
    void (*preferredWidth)(void*, int*, int*) = nullptr;
    unsigned long (*xid)(void*) = nullptr;
    int (*scaleFactor)(void*) = nullptr;
    void* (*primaryMonitor)(void*) = nullptr;
    int (*monitorCount)(void*) = nullptr;
    void* (*monitorAt)(void*, int) = nullptr;
    GType (*stackType)() = nullptr;
    void (*setStackWide)(void*, gboolean) = nullptr;
    void (*setStackTall)(void*, gboolean) = nullptr;
    int (*maxWidthChars)(void*) = nullptr;
    void (*setMaxWidthChars)(void*, int) = nullptr;
    int (*wrapMode)(void*) = nullptr;
    void (*setWrapMode)(void*, int) = nullptr;
    GType (*entryType)() = nullptr;
    int (*widthChars)(void*) = nullptr;
    void (*setWidthChars)(void*, int) = nullptr;

    bool found() const {
        return signalLookup && addEmissionHook && connect && valueObject && instanceIs && containerType &&
               windowType && widgetWindow && widgetVisible && widgetMapped && preferredSize && decorated && resizable &&
               size && position && resize && move && gdkWindowType && gdkState && gdkViewable && frameExtents &&
               origin && width && height && defaultDisplay && defaultScreen && screenWidth && screenHeight && monitorAtWindow && monitorAtPoint &&
               workarea && addFilter && scrolledType && children && listFree && sizeRequest && setSizeRequest &&
               getData && setDataFull && ref && unref && idleAddFull && timeoutAddFull && listToplevels &&
               scrollPolicy && setScrollPolicy && labelType && lineWrap && ellipsize && setEllipsize && preferredWidth &&
               xid && scaleFactor && primaryMonitor && monitorCount && monitorAt && stackType && setStackWide && setStackTall && maxWidthChars && setMaxWidthChars && wrapMode && setWrapMode && entryType && widthChars &&
               setWidthChars;
    }
};

template <typename Call>
void lookUp(Call& call, const char* name) {
    call = reinterpret_cast<Call>(::dlsym(RTLD_DEFAULT, name));
}

const Desktop& desktop() {
    static const Desktop d = [] {
        Desktop c;
        lookUp(c.signalLookup, "g_signal_lookup");
        lookUp(c.addEmissionHook, "g_signal_add_emission_hook");
        lookUp(c.connect, "g_signal_connect_data");
        lookUp(c.valueObject, "g_value_get_object");
        lookUp(c.instanceIs, "g_type_check_instance_is_a");
        lookUp(c.containerType, "gtk_container_get_type");
        lookUp(c.windowType, "gtk_window_get_type");
        lookUp(c.widgetWindow, "gtk_widget_get_window");
        lookUp(c.widgetVisible, "gtk_widget_get_visible");
        lookUp(c.widgetMapped, "gtk_widget_get_mapped");
        lookUp(c.preferredSize, "gtk_widget_get_preferred_size");
        lookUp(c.decorated, "gtk_window_get_decorated");
        lookUp(c.resizable, "gtk_window_get_resizable");
        lookUp(c.size, "gtk_window_get_size");
        lookUp(c.position, "gtk_window_get_position");
        lookUp(c.resize, "gtk_window_resize");
        lookUp(c.move, "gtk_window_move");
        lookUp(c.gdkWindowType, "gdk_window_get_window_type");
        lookUp(c.gdkState, "gdk_window_get_state");
        lookUp(c.gdkViewable, "gdk_window_is_viewable");
        lookUp(c.frameExtents, "gdk_window_get_frame_extents");
        lookUp(c.origin, "gdk_window_get_origin");
        lookUp(c.width, "gdk_window_get_width");
        lookUp(c.height, "gdk_window_get_height");
        lookUp(c.defaultDisplay, "gdk_display_get_default");
        lookUp(c.defaultScreen, "gdk_screen_get_default");
        lookUp(c.screenWidth, "gdk_screen_get_width");
        lookUp(c.screenHeight, "gdk_screen_get_height");
        lookUp(c.monitorAtWindow, "gdk_display_get_monitor_at_window");
        lookUp(c.monitorAtPoint, "gdk_display_get_monitor_at_point");
        lookUp(c.workarea, "gdk_monitor_get_workarea");
        lookUp(c.addFilter, "gdk_window_add_filter");
        lookUp(c.scrolledType, "gtk_scrolled_window_get_type");
        lookUp(c.children, "gtk_container_get_children");
        lookUp(c.listFree, "g_list_free");
        lookUp(c.sizeRequest, "gtk_widget_get_size_request");
        lookUp(c.setSizeRequest, "gtk_widget_set_size_request");
        lookUp(c.getData, "g_object_get_data");
        lookUp(c.setDataFull, "g_object_set_data_full");
        lookUp(c.ref, "g_object_ref");
        lookUp(c.unref, "g_object_unref");
        lookUp(c.idleAddFull, "g_idle_add_full");
        lookUp(c.timeoutAddFull, "g_timeout_add_full");
        lookUp(c.listToplevels, "gtk_window_list_toplevels");
        lookUp(c.scrollPolicy, "gtk_scrolled_window_get_policy");
        lookUp(c.setScrollPolicy, "gtk_scrolled_window_set_policy");
        lookUp(c.labelType, "gtk_label_get_type");
        lookUp(c.lineWrap, "gtk_label_get_line_wrap");
        lookUp(c.ellipsize, "gtk_label_get_ellipsize");
        lookUp(c.setEllipsize, "gtk_label_set_ellipsize");
        lookUp(c.preferredWidth, "gtk_widget_get_preferred_width");
        lookUp(c.xid, "gdk_x11_window_get_xid");
        lookUp(c.scaleFactor, "gdk_window_get_scale_factor");
        lookUp(c.primaryMonitor, "gdk_display_get_primary_monitor");
        lookUp(c.monitorCount, "gdk_display_get_n_monitors");
        lookUp(c.monitorAt, "gdk_display_get_monitor");
        lookUp(c.stackType, "gtk_stack_get_type");
        lookUp(c.setStackWide, "gtk_stack_set_hhomogeneous");
        lookUp(c.setStackTall, "gtk_stack_set_vhomogeneous");
        lookUp(c.maxWidthChars, "gtk_label_get_max_width_chars");
        lookUp(c.setMaxWidthChars, "gtk_label_set_max_width_chars");
        lookUp(c.wrapMode, "gtk_label_get_line_wrap_mode");
        lookUp(c.setWrapMode, "gtk_label_set_line_wrap_mode");
        lookUp(c.entryType, "gtk_entry_get_type");
        lookUp(c.widthChars, "gtk_entry_get_width_chars");
        lookUp(c.setWidthChars, "gtk_entry_set_width_chars");
        return c;
    }();
    return d;
}

// What the fitting knows of one window, kept on the window itself as its data: gone with it, never
// found again through a window that took its address.
struct Shown {
    FitMemory fit;
    bool queued = false;  // a look waits for the loop to be idle
    bool timed = false;   // a look again waits for its moment
    // Where the window last lay on the screen, framed, and its frame then: where it is shown again.
    std::optional<wxRect> lastClient;
    FrameSides lastFrame;
    // A window of ours whose least size the fit lowered to what a smaller area holds: the least size
    // the program gave it, which it gets back where an area holds it.
    std::optional<wxSize> programLeast;
};
constexpr const char* kShownKey = "sonnarius-screen-fit";

// The process's own, main thread only, as the toolkit is: nothing in it belongs to one window.
struct Fitting {
    FrameSides knownFrame;  // the last frame the window manager gave a decorated window
    unsigned long workareaAtom = 0;
    unsigned long rootWindow = 0;
};
Fitting& fitting() {
    static Fitting f;
    return f;
}

Shown* shownOf(void* window) { return static_cast<Shown*>(desktop().getData(window, kShownKey)); }

wxRect toRect(const GdkRectangle& r) { return {r.x, r.y, r.width, r.height}; }

// The monitor's work area, within the screen: a screen made smaller than its monitors (its frame
// buffer alone, `xrandr --fb`) shows only what lies on it.
std::optional<wxRect> workAreaOf(void* monitor) {
    const Desktop& d = desktop();
    if (monitor == nullptr) return std::nullopt;
    GdkRectangle area;
    d.workarea(monitor, &area);
    void* screen = d.defaultScreen();
    wxRect shown = toRect(area);
    if (screen != nullptr) shown.Intersect(wxRect(0, 0, d.screenWidth(screen), d.screenHeight(screen)));
    if (shown.width <= 0 || shown.height <= 0) return std::nullopt;
    return shown;
}

// The X server's screens where Xinerama joins several into one desktop that the desktop's library
// counts as one monitor (a nested server of two screens, a driver that gives RandR no monitors):
// a window centred on that one monitor lay across the seam between two screens. Empty where it
// joins none.
std::vector<wxRect> joinedScreens() {
    struct ScreenInfo {
        int number;
        short x, y, width, height;
    };
    static const auto active = reinterpret_cast<int (*)(Display*)>(::dlsym(RTLD_DEFAULT, "XineramaIsActive"));
    static const auto query =
        reinterpret_cast<ScreenInfo* (*)(Display*, int*)>(::dlsym(RTLD_DEFAULT, "XineramaQueryScreens"));
    std::vector<wxRect> screens;
    const wxDisplayInfo info = wxGetDisplayInfo();
    if (active == nullptr || query == nullptr || info.type != wxDisplayX11 || info.dpy == nullptr) return screens;
    auto* display = static_cast<Display*>(info.dpy);
    if (active(display) == 0) return screens;
    int count = 0;
    ScreenInfo* listed = query(display, &count);
    for (int i = 0; listed != nullptr && i < count; ++i)
        screens.emplace_back(listed[i].x, listed[i].y, listed[i].width, listed[i].height);
    if (listed != nullptr) XFree(listed);
    return screens;
}

// The work area of the monitor that holds `middle` (else the first), which the desktop's library
// puts on `monitor`: where Xinerama joins screens, the screen itself (cut to the desktop's work
// area where that lies on it), as the library counts them as one monitor or as the first alone.
std::optional<wxRect> areaAt(void* monitor, std::optional<wxPoint> middle) {
    const std::vector<wxRect> screens = joinedScreens();
    if (screens.size() < 2) return workAreaOf(monitor);
    wxRect screen = screens.front();
    if (middle)
        for (const wxRect& s : screens)
            if (s.Contains(*middle)) screen = s;
    if (const std::optional<wxRect> desk = workAreaOf(monitor))
        if (const wxRect part = screen.Intersect(*desk); !part.IsEmpty()) return part;
    return screen;
}

// The frame sides the window manager announces for the window, in screen pixels, if it does.
std::optional<FrameSides> announcedFrame(void* shown) {
    const wxDisplayInfo info = wxGetDisplayInfo();
    if (shown == nullptr || info.type != wxDisplayX11 || info.dpy == nullptr) return std::nullopt;
    auto* display = static_cast<Display*>(info.dpy);
    static const Atom extents = XInternAtom(display, "_NET_FRAME_EXTENTS", False);
    Atom type = None;
    int format = 0;
    unsigned long count = 0, after = 0;
    unsigned char* data = nullptr;
    const int status = XGetWindowProperty(display, desktop().xid(shown), extents, 0, 4, False, XA_CARDINAL, &type,
                                          &format, &count, &after, &data);
    std::optional<FrameSides> sides;
    if (status == Success && type == XA_CARDINAL && format == 32 && count == 4 && data != nullptr) {
        const auto* value = reinterpret_cast<const long*>(data);  // Xlib gives 32-bit items as longs
        sides = FrameSides{static_cast<int>(value[0]), static_cast<int>(value[2]), static_cast<int>(value[1]),
                           static_cast<int>(value[3])};  // announced as left, right, top, bottom
    }
    if (data != nullptr) XFree(data);
    return sides;
}

// Screen pixels in the toolkit's units at `scale`, rounded up: a side of one pixel at a scale of 2 is
// half a unit, which counted as none let a window reach a pixel past the area.
FrameSides inUnits(const FrameSides& pixels, int scale) {
    const int unit = std::max(scale, 1);
    const auto units = [unit](int side) { return (std::max(side, 0) + unit - 1) / unit; };
    return {units(pixels.left), units(pixels.top), units(pixels.right), units(pixels.bottom)};
}

// Whether the toolkit holds the place and size the screen shows for a window whose client area lies
// at `client` in the frame `framed`: the toolkit counts a top-level window's place and size with its
// frame or without it, as far as it knows the frame (a window the fit moved was held at its client's
// place, (1, 16) for a frame at (0, 0)): either agrees. A place or size it holds that is neither is
// a request of the program's on its way.
bool toolkitHolds(const wxRect& held, const wxRect& client, const wxRect& framed) {
    const auto near = [](wxPoint a, wxPoint b) { return std::abs(a.x - b.x) <= 1 && std::abs(a.y - b.y) <= 1; };
    const auto nearSize = [](wxSize a, wxSize b) { return std::abs(a.x - b.x) <= 1 && std::abs(a.y - b.y) <= 1; };
    return (near(held.GetPosition(), framed.GetPosition()) || near(held.GetPosition(), client.GetPosition())) &&
           (nearSize(held.GetSize(), framed.GetSize()) || nearSize(held.GetSize(), client.GetSize()));
}

wxTopLevelWindow* toolkitWindowOf(void* window) {
    for (wxWindow* top : wxTopLevelWindows)
        if (top->GetHandle() == window) return dynamic_cast<wxTopLevelWindow*>(top);
    return nullptr;
}

// A window whose content the desktop lays out (its file dialog, its boxes, the questions it asks):
// no code of ours sizes it once shown, so a size it takes then is its own.
bool laidOutByTheDesktop(void* window) {
    const wxTopLevelWindow* own = toolkitWindowOf(window);
    return own == nullptr || own->m_wxwindow == nullptr;
}

// Visits `widget` and, where the visit asks to look inside, the children of each container below it.
void eachWidget(void* widget, const std::function<bool(void* widget)>& visit) {
    const Desktop& d = desktop();
    if (!visit(widget) || !d.instanceIs(widget, d.containerType())) return;
    GList* children = d.children(widget);
    for (GList* child = children; child != nullptr; child = child->next) eachWidget(child->data, visit);
    d.listFree(children);
}

// A window whose content asks for more than the area holds (the desktop's file dialog asks for 427
// pixels high, most of them for its list of places, on a screen 384 high at scale 2; and as wide as
// the longest name of a place or folder, 969 pixels for a folder of a long name on a screen 640
// wide): its scrolling views give up the size they asked for on the side that does not fit, and
// scroll what is left out, on that side too where they never scrolled (the list of places).
void letViewsScroll(void* window, bool wide, bool tall) {
    const Desktop& d = desktop();
    eachWidget(window, [&](void* widget) {
        if (d.instanceIs(widget, d.scrolledType())) {
            int width = -1, height = -1;
            d.sizeRequest(widget, &width, &height);
            if ((wide && width > 0) || (tall && height > 0))
                d.setSizeRequest(widget, wide ? -1 : width, tall ? -1 : height);
            int across = 0, down = 0;
            d.scrollPolicy(widget, &across, &down);
            if ((wide && across == kScrollNever) || (tall && down == kScrollNever))
                d.setScrollPolicy(widget, wide && across == kScrollNever ? kScrollAsNeeded : across,
                                  tall && down == kScrollNever ? kScrollAsNeeded : down);
        }
        return true;
    });
}

// A window whose content asks for more than the area holds: its stacks, which show one page of
// several, ask on the side that does not fit only for the page they show, not for the largest of
// them (the file dialog's list of files shares a stack with the page of an empty search, 65 units
// higher, and its path bar one with the search field, 208 units wider: at a scale of 2 on a screen
// of 800 x 600 the dialog's buttons lay below the screen).
void letStacksFitTheirPage(void* window, bool wide, bool tall) {
    const Desktop& d = desktop();
    eachWidget(window, [&](void* widget) {
        if (d.instanceIs(widget, d.stackType())) {
            if (wide) d.setStackWide(widget, 0);
            if (tall) d.setStackTall(widget, 0);
        }
        return true;
    });
}

// The one-line fields that ask to be as wide as a number of characters, each with its least width.
void wideEntries(void* window, std::vector<std::pair<int, void*>>& found) {
    const Desktop& d = desktop();
    eachWidget(window, [&](void* widget) {
        if (!d.widgetVisible(widget)) return false;
        if (!d.instanceIs(widget, d.entryType())) return true;
        if (d.widthChars(widget) > 0) {
            int least = 0, natural = 0;
            d.preferredWidth(widget, &least, &natural);
            found.emplace_back(least, widget);
        }
        return false;
    });
}

// A window still wider than `width`: its widest fields that ask for a width of many characters (the
// file dialog's name field asks for 45), one by one, ask for fewer, by what the window is too wide
// but never fewer than a short name's; a field scrolls a longer text as it is typed.
void letEntriesNarrow(void* window, int width) {
    constexpr int kFewestCharacters = 12;
    const Desktop& d = desktop();
    std::vector<std::pair<int, void*>> entries;
    wideEntries(window, entries);
    std::sort(entries.begin(), entries.end(), [](const auto& a, const auto& b) { return a.first > b.first; });
    for (const auto& [least, entry] : entries) {
        GtkRequisition now;
        d.preferredSize(window, &now, nullptr);
        const int over = now.width - width;
        if (over <= 0) return;
        const int characters = d.widthChars(entry);
        if (characters <= kFewestCharacters) continue;
        const int perCharacter = std::max(least / characters, 1);
        d.setWidthChars(entry, std::max(characters - (over + perCharacter - 1) / perCharacter, kFewestCharacters));
    }
}

// A window too wide: its labels that wrap their text break a word longer than a line (a file's or a
// folder's long name in the file dialog's question whether to replace a file) between its
// characters, instead of holding the window as wide as that word.
void letLongWordsBreak(void* window) {
    const Desktop& d = desktop();
    eachWidget(window, [&](void* widget) {
        if (!d.widgetVisible(widget)) return false;
        if (!d.instanceIs(widget, d.labelType())) return true;
        if (d.lineWrap(widget) != 0 && d.wrapMode(widget) == kWrapWord) d.setWrapMode(widget, kWrapWordChar);
        return false;
    });
}

// The labels that wrap their text at a width of characters, each with its natural width.
void wrappingLabels(void* window, std::vector<std::pair<int, void*>>& found) {
    const Desktop& d = desktop();
    eachWidget(window, [&](void* widget) {
        if (!d.widgetVisible(widget)) return false;
        if (!d.instanceIs(widget, d.labelType())) return true;
        if (d.lineWrap(widget) != 0 && d.maxWidthChars(widget) > 0) {
            int least = 0, natural = 0;
            d.preferredWidth(widget, &least, &natural);
            found.emplace_back(natural, widget);
        }
        return false;
    });
}

// A window of the desktop of a fixed size (a message box, the file dialog's question whether to
// replace a file) takes the width its content would like, which the toolkit holds to the screen
// alone: with its frame it reached past the area. Its widest wrapping texts, one by one, wrap at
// fewer characters, by what it is too wide (never fewer than a short line's), until it fits `width`.
void letLinesShorten(void* window, int width) {
    constexpr int kFewestCharacters = 20;
    const Desktop& d = desktop();
    std::vector<std::pair<int, void*>> labels;
    wrappingLabels(window, labels);
    std::sort(labels.begin(), labels.end(), [](const auto& a, const auto& b) { return a.first > b.first; });
    for (const auto& [natural, label] : labels) {
        GtkRequisition now;
        d.preferredSize(window, nullptr, &now);
        const int over = now.width - width;
        if (over <= 0) return;
        const int characters = d.maxWidthChars(label);
        if (characters <= kFewestCharacters) continue;
        const int perCharacter = std::max(natural / characters, 1);
        d.setMaxWidthChars(label, std::max(characters - (over + perCharacter - 1) / perCharacter, kFewestCharacters));
    }
}

// The labels that show their text whole on one line outside any scrolling view, each with its least width.
void wholeLabels(void* window, std::vector<std::pair<int, void*>>& found) {
    const Desktop& d = desktop();
    eachWidget(window, [&](void* widget) {
        if (!d.widgetVisible(widget) || d.instanceIs(widget, d.scrolledType())) return false;
        if (!d.instanceIs(widget, d.labelType())) return true;
        if (d.lineWrap(widget) == 0 && d.ellipsize(widget) == kEllipsizeNone) {
            int least = 0, natural = 0;
            d.preferredWidth(widget, &least, &natural);
            found.emplace_back(least, widget);
        }
        return false;
    });
}

// A window still wider than `width` with its views scrolling across: a label that shows a name whole
// where nothing scrolls holds it (the file dialog's path bar shows the current folder's name on one
// button, and a path bar does not scroll: a folder of a long name made the dialog wider than the
// screen). Its widest such labels, one by one, show their text cut in the middle until it fits.
void letLabelsShorten(void* window, int width) {
    const Desktop& d = desktop();
    std::vector<std::pair<int, void*>> labels;
    wholeLabels(window, labels);
    std::sort(labels.begin(), labels.end(), [](const auto& a, const auto& b) { return a.first > b.first; });
    for (const auto& [least, label] : labels) {
        GtkRequisition now;
        d.preferredSize(window, &now, nullptr);
        const int over = now.width - width;
        if (over <= 0) return;
        // Cut by what the window is too wide, no more: where the label is given its least width (a
        // path bar gives its buttons no more), an ellipsis alone would show nothing of the name.
        int asked = -1, high = -1;
        d.sizeRequest(label, &asked, &high);
        d.setEllipsize(label, kEllipsizeMiddle);
        d.setSizeRequest(label, std::max(least - over, 1), high);
    }
}

// The least client size the window takes: what the desktop's own content asks for (a desktop window
// of fixed size, all it has), and the least size the program gave it, which a smaller screen lowers
// to what it holds (a window of ours of fixed size too: its content scrolls).
wxSize leastClientSize(void* window, const wxSize& client, const FrameSides& frame, const wxRect& area) {
    const Desktop& d = desktop();
    Shown* state = shownOf(window);
    if (!d.resizable(window) && laidOutByTheDesktop(window)) {
        const int width = area.width - frame.left - frame.right;
        GtkRequisition natural;
        d.preferredSize(window, nullptr, &natural);
        if (natural.width > width) {
            letLongWordsBreak(window);
            letLinesShorten(window, width);
        }
        return client;
    }
    wxTopLevelWindow* own = toolkitWindowOf(window);
    wxSize size(1, 1);
    // A window the toolkit lays out itself is not asked what it wants: the desktop answers with where
    // its controls lay before (the launcher's window, made smaller before it was shown, grew back to
    // the size it was made at). The desktop's own content (a file dialog, a native box) asks for what
    // it needs.
    if (own == nullptr || own->m_wxwindow == nullptr) {
        GtkRequisition least;
        d.preferredSize(window, &least, nullptr);
        const bool wide = least.width > area.width - frame.left - frame.right;
        const bool tall = least.height > area.height - frame.top - frame.bottom;
        if (wide || tall) {
            letViewsScroll(window, wide, tall);
            letStacksFitTheirPage(window, wide, tall);
            if (wide) letLongWordsBreak(window);
            if (wide) letEntriesNarrow(window, area.width - frame.left - frame.right);
            if (wide) letLabelsShorten(window, area.width - frame.left - frame.right);
            d.preferredSize(window, &least, nullptr);
        }
        size = wxSize(least.width, least.height);
    }
    if (own != nullptr) {
        const wxSize aroundFrame(frame.left + frame.right, frame.top + frame.bottom);
        // Outer, -1 where none was given: the program's, also where a smaller area lowered it before.
        const wxSize given = state != nullptr && state->programLeast ? *state->programLeast : own->GetMinSize();
        const wxSize most = toolkitOuterSize(*own, area.GetSize());
        const wxSize held(given.x > most.x ? most.x : given.x, given.y > most.y ? most.y : given.y);
        if (held != own->GetMinSize()) own->SetMinSize(held);
        if (state != nullptr) {
            if (held != given) state->programLeast = given;
            else state->programLeast.reset();
        }
        if (held.x > 0) size.x = std::max(size.x, held.x - aroundFrame.x);
        if (held.y > 0) size.y = std::max(size.y, held.y - aroundFrame.y);
    }
    return size;
}

void lookLater(void* window);
void lookAgainSoon(void* window, int waits);

// Looks at a shown window and fits it where it has to be: in the first frame it has since it was
// shown, when the screen changed, and when a window the desktop lays out changed size and reaches
// past the area (nextFitStep). Never else: a size or place the program asked for (which may not
// have reached the window manager yet, so that what the window shows is older) or the person gave
// it is not answered with a request of the fitting's own. What it waits for (the window manager's
// framing or answer) it looks at again a moment later, until it comes or the wait ends: a change
// of the screen is never left waiting for an event that may not come.
void look(void* window) {
    const Desktop& d = desktop();
    Shown* state = shownOf(window);
    if (state == nullptr) return;
    void* shown = d.widgetWindow(window);
    if (shown == nullptr || !d.widgetMapped(window) || !d.gdkViewable(shown) ||
        (d.gdkState(shown) & kLeftToTheManager) != 0)
        return;  // hidden, or left to the window manager: shown again, it is looked at then
    GdkRectangle outer;
    d.frameExtents(shown, &outer);
    int x = 0, y = 0;
    d.origin(shown, &x, &y);
    FitSight sight;
    sight.client = wxRect(x, y, d.width(shown), d.height(shown));
    const FrameSides measured{x - outer.x, y - outer.y, outer.x + outer.width - sight.client.GetRight() - 1,
                              outer.y + outer.height - sight.client.GetBottom() - 1};
    const bool decorated = d.decorated(window) != 0;
    // A window the window manager has not framed yet is left to it until it has: a request in the
    // middle of its framing would meet it half done. Its size was fitted before it mapped.
    sight.framed = !(measured.left < 0 || measured.top < 0 || measured.right < 0 || measured.bottom < 0 ||
                     (decorated && measured == FrameSides{}));
    FrameSides frame;
    wxTopLevelWindow* own = toolkitWindowOf(window);
    if (sight.framed) {
        frame = settledFrame(measured, announcedFrame(shown), d.scaleFactor(shown));
        if (decorated) fitting().knownFrame = frame;
        sight.framedRect = wxRect(x - frame.left, y - frame.top, sight.client.width + frame.left + frame.right,
                                  sight.client.height + frame.top + frame.bottom);
        // A window of ours where the toolkit holds another place or size than the screen shows: the
        // program asked for it, and the window manager has not answered yet.
        sight.programAsked =
            own != nullptr && own->m_wxwindow != nullptr && !toolkitHolds(own->GetRect(), sight.client, sight.framedRect);
        sight.laidOutByTheDesktop = laidOutByTheDesktop(window);
        sight.fixedSize = d.resizable(window) == 0;
        sight.area = areaAt(d.monitorAtWindow(d.defaultDisplay(), shown),
                            wxPoint(sight.framedRect.x + sight.framedRect.width / 2,
                                    sight.framedRect.y + sight.framedRect.height / 2));
        state->lastClient = sight.client;
        state->lastFrame = frame;
    }
    const FitStep step = nextFitStep(state->fit, sight);
    if (step.action == FitStep::Action::lookAgain) lookAgainSoon(window, state->fit.waits);
    if (step.action != FitStep::Action::fit) return;
    const FittedPlace place =
        fitInArea(step.from, frame, *sight.area, leastClientSize(window, step.from.GetSize(), frame, *sight.area));
    const FittedPlace now{sight.framedRect.GetPosition(), sight.client.GetSize()};
    noteFit(state->fit, place, now, step.from.GetSize());
    if (place == now) return;
    // Looked at again until the screen shows what was asked, or the wait ends.
    lookAgainSoon(window, state->fit.waits);
    // A window of ours the person cannot resize holds the size the toolkit gave it (its least and
    // most size are that size): only the toolkit can give it another, which its content scrolls in.
    if (own != nullptr && own->m_wxwindow != nullptr && d.resizable(window) == 0) {
        const wxSize outerSize(place.client.x + frame.left + frame.right, place.client.y + frame.top + frame.bottom);
        own->SetSize(wxRect(place.outer, toolkitOuterSize(*own, outerSize)));
        return;
    }
    if (place.client != now.client) d.resize(window, place.client.x, place.client.y);
    if (place.outer != now.outer) d.move(window, place.outer.x, place.outer.y);
}

gboolean lookWhenIdle(void* window) {
    if (Shown* state = shownOf(window)) state->queued = false;
    look(window);
    return 0;  // once
}

// Once idle, when the toolkit has sent what it had to (its sizing runs before), with the window held
// until then.
void lookLater(void* window) {
    Shown* state = shownOf(window);
    if (state == nullptr || state->queued) return;
    const Desktop& d = desktop();
    state->queued = d.idleAddFull(kIdlePriority, lookWhenIdle, d.ref(window), d.unref) != 0;
}

gboolean lookAgainNow(void* window) {
    if (Shown* state = shownOf(window)) state->timed = false;
    lookLater(window);
    return 0;  // once
}

// A moment later, the longer the more looks have waited (a loaded machine's window manager answers
// late), at most a second: the fit's patience lasts some 15 s.
void lookAgainSoon(void* window, int waits) {
    Shown* state = shownOf(window);
    if (state == nullptr || state->timed) return;
    const Desktop& d = desktop();
    const unsigned ms = static_cast<unsigned>(std::clamp(waits, 1, 10)) * 100u;
    state->timed = d.timeoutAddFull(kIdlePriority, ms, lookAgainNow, d.ref(window), d.unref) != 0;
}

// The window manager framed, placed, moved or sized the window, or changed what it says of it.
gboolean onChange(void* window, void*, void*) {
    lookLater(window);
    return 0;  // the others handle the event as before
}

gboolean onShow(void* window, void*, void*) {
    if (Shown* state = shownOf(window)) {
        state->fit.placed = false;
        state->fit.waits = 0;
    }
    lookLater(window);
    return 0;
}

gboolean onHide(void* window, void*, void*) {
    if (Shown* state = shownOf(window)) {
        state->fit.placed = false;
        state->fit.asked.reset();
        state->fit.asks = 0;
    }
    return 0;
}

void onScreenChanged() {
    const Desktop& d = desktop();
    GList* windows = d.listToplevels();
    for (GList* window = windows; window != nullptr; window = window->next)
        if (Shown* state = shownOf(window->data)) {
            state->fit.screenChanged = true;
            state->fit.waits = 0;
            state->fit.asks = 0;
            lookLater(window->data);
        }
    d.listFree(windows);
}

void onScreenSignal(void*, void*) { onScreenChanged(); }

// The work area is a property of the root window, which the window manager sets.
int onDisplayEvent(void* xevent, void*, void*) {
    const auto* event = static_cast<const XEvent*>(xevent);
    const Fitting& f = fitting();
    if (event->type == PropertyNotify && event->xproperty.window == f.rootWindow &&
        event->xproperty.atom == f.workareaAtom)
        onScreenChanged();
    return kFilterContinue;
}

void forget(void* state) { delete static_cast<Shown*>(state); }

Shown& watch(void* window) {
    if (Shown* state = shownOf(window)) return *state;
    const Desktop& d = desktop();
    auto* state = new Shown;
    d.setDataFull(window, kShownKey, state, forget);
    const auto changed = reinterpret_cast<Callback>(onChange);
    for (const char* signal : {"configure-event", "property-notify-event"})
        d.connect(window, signal, changed, nullptr, nullptr, 0);
    d.connect(window, "map-event", reinterpret_cast<Callback>(onShow), nullptr, nullptr, 0);
    d.connect(window, "unmap-event", reinterpret_cast<Callback>(onHide), nullptr, nullptr, 0);
    return *state;
}

// Every toplevel, right before the toolkit works out the size it asks the window manager for: a
// window being shown (visible, not yet mapped) is cut to the work area it will open in, so that it
// maps at a size the screen holds; it is placed once the window manager has framed it.
gboolean beforeSizing(void*, unsigned, const void* values, void*) {
    const Desktop& d = desktop();
    void* window = d.valueObject(values);
    if (window == nullptr || !d.instanceIs(window, d.windowType()) || !d.widgetVisible(window) ||
        d.widgetMapped(window))
        return 1;
    void* shown = d.widgetWindow(window);
    if (shown == nullptr || d.gdkWindowType(shown) != kGdkToplevel) return 1;  // a menu, a tooltip, off screen
    watch(window).fit.placed = false;
    int width = 0, height = 0, x = 0, y = 0;
    d.size(window, &width, &height);
    d.position(window, &x, &y);
    const FrameSides frame = d.decorated(window) != 0 ? fitting().knownFrame : FrameSides{};
    const wxPoint middle(x + width / 2, y + height / 2);
    const std::optional<wxRect> area = areaAt(d.monitorAtPoint(d.defaultDisplay(), middle.x, middle.y), middle);
    if (!area) return 1;
    const wxRect client(x + frame.left, y + frame.top, width, height);
    const FittedPlace place = fitInArea(client, frame, *area, leastClientSize(window, client.GetSize(), frame, *area));
    if (place.client != client.GetSize()) d.resize(window, place.client.x, place.client.y);
    return 1;  // stays for every window
}

}  // namespace

FrameSides settledFrame(const FrameSides& measured, const std::optional<FrameSides>& announced, int scale) {
    if (!announced) return measured;
    const int unit = std::max(scale, 1);
    const auto agrees = [unit](int side, int pixels) { return std::abs(side * unit - pixels) <= unit; };
    if (agrees(measured.left, announced->left) && agrees(measured.top, announced->top) &&
        agrees(measured.right, announced->right) && agrees(measured.bottom, announced->bottom))
        return measured;
    return inUnits(*announced, unit);
}

wxSize frameUnitsDropped(void* window) {
    const Desktop& d = desktop();
    if (window == nullptr || !d.found()) return {0, 0};
    void* shown = d.widgetWindow(window);
    if (shown == nullptr) return {0, 0};
    const std::optional<FrameSides> pixels = announcedFrame(shown);
    if (!pixels) return {0, 0};
    const int unit = std::max(d.scaleFactor(shown), 1);
    const auto dropped = [unit](int side) { return side > 0 && side % unit != 0 ? 1 : 0; };
    return {dropped(pixels->left) + dropped(pixels->right), dropped(pixels->top) + dropped(pixels->bottom)};
}

wxSize toolkitOuterSize(const wxTopLevelWindow& window, wxSize outer) {
    const wxSize dropped = frameUnitsDropped(window.GetHandle());
    return {outer.x > 0 ? std::max(outer.x - dropped.x, 1) : outer.x, outer.y > 0 ? std::max(outer.y - dropped.y, 1) : outer.y};
}

namespace {

// The toolkit's own list of displays, where the desktop's library offers none of its monitors.
wxRect toolkitArea(const wxWindow* near) {
    int index = near != nullptr ? wxDisplay::GetFromWindow(near) : wxNOT_FOUND;
    if (index == wxNOT_FOUND)
        for (unsigned i = 0; i < wxDisplay::GetCount() && index == wxNOT_FOUND; ++i)
            if (wxDisplay(i).IsPrimary()) index = static_cast<int>(i);
    const wxDisplay display(index == wxNOT_FOUND ? 0u : static_cast<unsigned>(index));
    const wxRect area = display.GetClientArea();
    return area.IsEmpty() ? display.GetGeometry() : area;
}

}  // namespace

wxRect monitorWorkArea(const wxWindow* near) {
    const Desktop& d = desktop();
    void* display = d.found() ? d.defaultDisplay() : nullptr;
    if (display == nullptr) return toolkitArea(near);
    void* monitor = nullptr;
    std::optional<wxPoint> middle;
    if (near != nullptr) {
        // The monitor the window is on, as the fit finds it; one not shown yet, by its middle.
        const wxTopLevelWindow* top = dynamic_cast<const wxTopLevelWindow*>(wxGetTopLevelParent(const_cast<wxWindow*>(near)));
        void* shown = top != nullptr && top->GetHandle() != nullptr ? d.widgetWindow(top->GetHandle()) : nullptr;
        if (shown != nullptr && top->IsShown()) monitor = d.monitorAtWindow(display, shown);
        const wxRect r = near->GetScreenRect();
        middle = wxPoint(r.x + r.width / 2, r.y + r.height / 2);
        if (monitor == nullptr) monitor = d.monitorAtPoint(display, middle->x, middle->y);
    }
    if (monitor == nullptr) monitor = d.primaryMonitor(display);
    if (monitor == nullptr && d.monitorCount(display) > 0) monitor = d.monitorAt(display, 0);
    if (const std::optional<wxRect> area = areaAt(monitor, middle)) return *area;
    return toolkitArea(near);
}

std::vector<wxRect> monitorWorkAreas() {
    const Desktop& d = desktop();
    void* display = d.found() ? d.defaultDisplay() : nullptr;
    std::vector<wxRect> areas;
    if (display == nullptr) {
        areas.push_back(toolkitArea(nullptr));
        return areas;
    }
    void* primary = d.primaryMonitor(display);
    if (const std::vector<wxRect> screens = joinedScreens(); screens.size() >= 2) {
        for (const wxRect& screen : screens)
            if (const std::optional<wxRect> area = areaAt(primary, screen.GetPosition() + screen.GetSize() / 2))
                areas.push_back(*area);
        return areas;
    }
    if (const std::optional<wxRect> area = workAreaOf(primary)) areas.push_back(*area);
    for (int i = 0; i < d.monitorCount(display); ++i) {
        void* monitor = d.monitorAt(display, i);
        if (monitor == primary) continue;
        if (const std::optional<wxRect> area = workAreaOf(monitor)) areas.push_back(*area);
    }
    if (areas.empty()) areas.push_back(toolkitArea(nullptr));
    return areas;
}

FrameSides knownFrameSides() { return fitting().knownFrame; }

void fitBeforeShowingAgain(wxTopLevelWindow& window) {
    const Desktop& d = desktop();
    void* handle = window.GetHandle();
    if (!d.found() || handle == nullptr || window.IsShown() || window.IsMaximized() || window.IsFullScreen() ||
        window.IsIconized())
        return;
    Shown* state = shownOf(handle);
    if (state == nullptr || !state->lastClient) return;
    const FrameSides frame = state->lastFrame;
    const auto framed = [&frame](const wxRect& client) {
        return wxRect(client.x - frame.left, client.y - frame.top, client.width + frame.left + frame.right,
                      client.height + frame.top + frame.bottom);
    };
    // Where it last lay, unless the program placed it since it was hidden: then where the program put
    // it (the toolkit's outer size of a hidden window may leave its frame out: its place and client
    // size are compared).
    wxRect client = *state->lastClient;
    const wxPoint held = window.GetPosition();
    if (std::abs(held.x - framed(client).x) > 1 || std::abs(held.y - framed(client).y) > 1 ||
        window.GetClientSize() != client.GetSize())
        client = wxRect(held + wxPoint(frame.left, frame.top), window.GetClientSize());
    const wxPoint middle(client.x + client.width / 2, client.y + client.height / 2);
    const std::optional<wxRect> area = areaAt(d.monitorAtPoint(d.defaultDisplay(), middle.x, middle.y), middle);
    if (!area) return;
    // A window cut to a smaller screen that grew while it was hidden gets its size back.
    const wxRect from(client.GetPosition(), state->fit.screenChanged && state->fit.uncut ? *state->fit.uncut
                                                                                          : client.GetSize());
    const FittedPlace place = fitInArea(from, frame, *area, leastClientSize(handle, from.GetSize(), frame, *area));
    state->fit.screenChanged = false;
    noteFit(state->fit, place, FittedPlace{framed(client).GetPosition(), client.GetSize()}, from.GetSize());
    // Given as the toolkit counts a hidden window: its client size, and where its frame goes.
    if (window.GetClientSize() != place.client) window.SetClientSize(place.client);
    if (window.GetPosition() != place.outer) window.Move(place.outer);
}

bool fitTopLevelsToTheirScreens() {
    static bool installed = false;
    if (installed) return true;
    const Desktop& d = desktop();
    if (!d.found()) return false;
    const unsigned sizing = d.signalLookup("check-resize", d.containerType());
    void* screen = d.defaultScreen();
    if (sizing == 0 || screen == nullptr) return false;
    d.addEmissionHook(sizing, 0, beforeSizing, nullptr, nullptr);
    for (const char* signal : {"size-changed", "monitors-changed"})
        d.connect(screen, signal, reinterpret_cast<Callback>(onScreenSignal), nullptr, nullptr, 0);
    // The root window's properties are heard too (the toolkit's own mask on it kept), for the work area.
    const wxDisplayInfo info = wxGetDisplayInfo();
    if (info.type == wxDisplayX11 && info.dpy != nullptr) {
        auto* display = static_cast<Display*>(info.dpy);
        const Window root = DefaultRootWindow(display);
        XWindowAttributes attributes{};
        if (XGetWindowAttributes(display, root, &attributes) != 0) {
            XSelectInput(display, root, attributes.your_event_mask | PropertyChangeMask);
            fitting().rootWindow = root;
            fitting().workareaAtom = XInternAtom(display, "_NET_WORKAREA", False);
            d.addFilter(nullptr, onDisplayEvent, nullptr);
        }
    }
    installed = true;
    return true;
}

}  // namespace sonnarius::gui
