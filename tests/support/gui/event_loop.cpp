#include "tests/support/gui/event_loop.h"

#include <wx/app.h>
#include <wx/eventfilter.h>
#include <wx/evtloop.h>
#include <wx/settings.h>
#include <wx/time.h>
#include <wx/toplevel.h>
#include <wx/uiaction.h>
#include <wx/utils.h>

#include <dlfcn.h>

#include <algorithm>
#include <optional>
#include <vector>

#include "gui/top_level.h"
#include "gui/window_capture.h"
#include "tests/support/gui/screen_windows.h"
#include "tests/support/polling/poll.h"

namespace sonnarius::gui::testing {
namespace {

using namespace std::chrono_literals;

// What a run that went wrong waits for input to arrive; a passing run never comes near it.
constexpr std::chrono::minutes kInputPatience{2};
// The most one pass of events runs for: short beside every wait's patience, long beside one event.
constexpr std::chrono::milliseconds kPassShare{500};

// Waits until the display server has handled everything the toolkit sent it.
void syncWithDisplay() {
    using Default = void* (*)();
    using Sync = void (*)(void*);
    static const auto display = reinterpret_cast<Default>(::dlsym(RTLD_DEFAULT, "gdk_display_get_default"));
    static const auto sync = reinterpret_cast<Sync>(::dlsym(RTLD_DEFAULT, "gdk_display_sync"));
    if (display != nullptr && sync != nullptr && display() != nullptr) sync(display());
}

using Extent = int (*)(void*);

// The size of a display window of the toolkit as it last heard of it, in its own units.
std::optional<wxSize> heardSize(void* shown) {
    static const auto width = reinterpret_cast<Extent>(::dlsym(RTLD_DEFAULT, "gdk_window_get_width"));
    static const auto height = reinterpret_cast<Extent>(::dlsym(RTLD_DEFAULT, "gdk_window_get_height"));
    if (shown == nullptr || width == nullptr || height == nullptr) return std::nullopt;
    return wxSize(width(shown), height(shown));
}

// The top-level window's size as the toolkit last heard the X server show it: it learns a shown
// window's new size from the server's answer, not from its own request.
std::optional<wxSize> heardTopLevelSize(wxTopLevelWindow& window) {
    using WidgetWindow = void* (*)(void*);
    static const auto gdkWindow = reinterpret_cast<WidgetWindow>(::dlsym(RTLD_DEFAULT, "gtk_widget_get_window"));
    if (gdkWindow == nullptr || window.GetHandle() == nullptr) return std::nullopt;
    return heardSize(gdkWindow(window.GetHandle()));
}

// The size the X server shows the window at, in the toolkit's units.
std::optional<wxSize> serverSize(wxTopLevelWindow& window) {
    const std::optional<ScreenRect> rect = serverRectOf(topLevelId(window));
    if (!rect) return std::nullopt;
    const double scale = window.GetContentScaleFactor();
    const auto logical = [scale](int v) { return static_cast<int>(v / scale + 0.5); };
    return wxSize(logical(rect->width), logical(rect->height));
}

bool onScreen(wxTopLevelWindow& window) {
    // A window without a border gets no frame.
    const bool framed = !window.HasFlag(wxBORDER_NONE);
    return mappedOnScreen(window) && (!framed || frameOf(window) != wxSize(0, 0));
}

// The input a control or the program took, seen before any handler of it runs: whether the pointer
// was seen in the control, how many left-button releases it took, which keys the program took.
class InputWatch : public wxEventFilter {
public:
    explicit InputWatch(const wxWindow* control) : control_(control) { wxEvtHandler::AddFilter(this); }
    ~InputWatch() override { wxEvtHandler::RemoveFilter(this); }
    InputWatch(const InputWatch&) = delete;
    InputWatch& operator=(const InputWatch&) = delete;

    int FilterEvent(wxEvent& event) override {
        const wxEventType type = event.GetEventType();
        if ((type == wxEVT_MOTION || type == wxEVT_ENTER_WINDOW) && within(event)) pointed = true;
        if (type == wxEVT_LEFT_UP && within(event)) ++released;
        if (type == wxEVT_KEY_DOWN || type == wxEVT_CHAR_HOOK)
            keys.push_back(static_cast<wxKeyEvent&>(event).GetKeyCode());
        return Event_Skip;
    }

    bool pointed = false;
    int released = 0;
    std::vector<int> keys;

private:
    // The control or one of its parts (a composite control's child window takes its input).
    bool within(const wxEvent& event) const {
        for (const wxWindow* w = dynamic_cast<const wxWindow*>(event.GetEventObject()); w != nullptr;
             w = w->GetParent())
            if (w == control_) return true;
        return false;
    }

    const wxWindow* control_;
};

// Moves the pointer onto the middle of `control`, coming from beside it as a person's does (a
// control shown again under a pointer that has not moved does not know the pointer is in it, and
// takes no click), once the control is on the screen; true once the control has seen the pointer.
// The move is made again while it has not: a window the manager was still placing had the pointer
// land beside it. Moving again is harmless, where a second click would not be.
bool pointAt(wxWindow& control, const InputWatch& watch) {
    auto* top = dynamic_cast<wxTopLevelWindow*>(wxGetTopLevelParent(&control));
    if (top == nullptr || !runEventsUntilOnScreen(*top)) return false;
    wxUIActionSimulator mouse;
    std::chrono::steady_clock::time_point moved{};
    return runEventsUntil(
        [&] {
            if (watch.pointed) return true;
            if (!control.IsShownOnScreen() || std::chrono::steady_clock::now() - moved < 1s) return false;
            // In the toolkit's coordinates, which it turns into the display server's own.
            const wxSize size = control.GetClientSize();
            mouse.MouseMove(control.ClientToScreen(wxPoint(0, 0)) - wxPoint(4, 4));
            mouse.MouseMove(control.ClientToScreen(wxPoint(size.x / 2, size.y / 2)));
            moved = std::chrono::steady_clock::now();
            return false;
        },
        kInputPatience);
}

bool clickWith(wxWindow& control, int clicks) {
    // A person's clicks on two buttons come further apart than a double click: a window may take
    // a second press that soon for the second half of one (the launcher does).
    static wxLongLong lastClick = 0;
    const long doubleClick = std::max(wxSystemSettings::GetMetric(wxSYS_DCLICK_MSEC), 400);
    if (!runEventsUntil([doubleClick] { return wxGetLocalTimeMillis() - lastClick > doubleClick + 100; },
                        kInputPatience))
        return false;
    InputWatch watch(&control);
    if (!pointAt(control, watch)) return false;
    wxUIActionSimulator mouse;
    if (clicks == 2)
        mouse.MouseDblClick();
    else
        mouse.MouseClick();
    // Counted from when the display server has taken the click: its own times stamp the presses.
    syncWithDisplay();
    lastClick = wxGetLocalTimeMillis();
    // Taken: its release reached the control (a window manager that holds a click to give the
    // keyboard first lets it through when it gets to it), and the control's handlers have run.
    return runEventsUntil([&] { return watch.released >= clicks; }, kInputPatience);
}

}  // namespace

void runPendingEvents() {
    if (wxTheApp == nullptr) return;
    using Pending = int (*)();
    using Iteration = int (*)(int blocking);
    static const auto pending = reinterpret_cast<Pending>(::dlsym(RTLD_DEFAULT, "gtk_events_pending"));
    static const auto iteration = reinterpret_cast<Iteration>(::dlsym(RTLD_DEFAULT, "gtk_main_iteration_do"));
    wxTheApp->ProcessPendingEvents();
    if (pending == nullptr || iteration == nullptr) {
        wxTheApp->Yield(true);
        return;
    }
    // Not the toolkit's own yield, which runs until nothing is pending: where painting takes longer
    // than the timer that asks for it (a loaded machine), something always is, and the pass never
    // ended (nor the wait around it). A pass ends after its share of time; the next look goes on.
    const auto end = std::chrono::steady_clock::now() + kPassShare;
    while (pending() != 0 && std::chrono::steady_clock::now() < end) iteration(0);
    wxTheApp->ProcessPendingEvents();
    wxTheApp->ProcessIdle();
}

bool runEventsUntil(const std::function<bool()>& done, std::chrono::milliseconds limit) {
    // Timers and posted tasks need a running loop to be dispatched: a temporary one serves.
    wxEventLoopBase* active = wxEventLoopBase::GetActive();
    wxEventLoop loop;
    if (active == nullptr) wxEventLoopBase::SetActive(&loop);
    const bool ok = fixtures::pollUntil(
        [&] {
            runPendingEvents();
            return done();
        },
        limit);
    if (active == nullptr) wxEventLoopBase::SetActive(nullptr);
    return ok;
}

bool runEventsUntilOnScreen(wxTopLevelWindow& window) {
    return runEventsUntil([&] { return onScreen(window); }, std::chrono::minutes(2));
}

bool settledOnScreen(wxTopLevelWindow& window) {
    return runEventsUntil(
        [&] {
            // The client area is laid out at a new size only once the server has answered with it
            // (the toolkit holds the size it asked for at once), and the server's last answer has
            // been heard.
            const std::optional<wxSize> server = serverSize(window), top = heardTopLevelSize(window),
                                        client = heardSize(window.GTKGetDrawingWindow());
            return onScreen(window) && server && top && client && *server == *top && *client == window.GetClientSize();
        },
        std::chrono::minutes(2));
}

bool resizeOnScreen(wxTopLevelWindow& window, wxSize client) {
    if (!runEventsUntilOnScreen(window)) return false;
    // A window just mapped may still be given its start size after the first ask (the manager's
    // answer to the map crossing ours): asked again, as a person drags again, until it holds.
    for (int ask = 0; ask < 3; ++ask) {
        window.SetClientSize(client);
        // Within the window's own limits, which the toolkit applies at once.
        const wxSize asked = window.GetClientSize();
        if (settledOnScreen(window) && window.GetClientSize() == asked) return true;
    }
    return false;
}

bool clickWithMouse(wxWindow& control) { return clickWith(control, 1); }

bool doubleClickWithMouse(wxWindow& control) { return clickWith(control, 2); }

bool typeKey(int key) {
    InputWatch watch(nullptr);
    wxUIActionSimulator keys;
    keys.Char(key);
    return runEventsUntil([&] { return std::find(watch.keys.begin(), watch.keys.end(), key) != watch.keys.end(); },
                          kInputPatience);
}

bool activate(wxTopLevelWindow& window) {
    const auto active = [&] {
        const wxWindow* focused = wxWindow::FindFocus();
        return window.IsActive() || (focused != nullptr && wxGetTopLevelParent(const_cast<wxWindow*>(focused)) == &window);
    };
    if (!runEventsUntilOnScreen(window)) return false;
    window.Raise();
    // A first look: the manager may give the keyboard to a raised window; when it has not soon,
    // the title bar is clicked (a click there on a window that got the keyboard meanwhile is
    // harmless).
    if (runEventsUntil(active, std::chrono::seconds(2))) return true;
    // The title bar: above the client area, inside the frame's top.
    const wxPoint client = window.ClientToScreen(wxPoint(0, 0));
    const wxRect outer = window.GetScreenRect();
    const int titleY = outer.y + std::max((client.y - outer.y) / 2, 1);
    wxUIActionSimulator mouse;
    mouse.MouseMove(client.x + window.GetClientSize().x / 3, titleY);
    runPendingEvents();
    mouse.MouseClick();
    return runEventsUntil(active, std::chrono::minutes(2));
}

}  // namespace sonnarius::gui::testing
