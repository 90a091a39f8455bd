#include "tests/support/gui/event_loop.h"

#include <wx/app.h>
#include <wx/toplevel.h>
#include <wx/settings.h>
#include <wx/time.h>
#include <wx/uiaction.h>
#include <wx/evtloop.h>
#include <wx/utils.h>

#include <dlfcn.h>

#include <algorithm>

#include "gui/top_level.h"
#include "gui/window_capture.h"
#include "tests/support/polling/poll.h"

namespace sonnarius::gui::testing {
namespace {

// Waits until the display server has handled everything the toolkit sent it.
void syncWithDisplay() {
    using Default = void* (*)();
    using Sync = void (*)(void*);
    static const auto display = reinterpret_cast<Default>(::dlsym(RTLD_DEFAULT, "gdk_display_get_default"));
    static const auto sync = reinterpret_cast<Sync>(::dlsym(RTLD_DEFAULT, "gdk_display_sync"));
    if (display != nullptr && sync != nullptr && display() != nullptr) sync(display());
}

}  // namespace

void runPendingEvents() {
    if (wxTheApp == nullptr) return;
    wxTheApp->ProcessPendingEvents();
    wxTheApp->Yield(true);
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

void clickWithMouse(wxWindow& control) {
    // A person's clicks on two buttons come further apart than a double click: a window may take
    // a second press that soon for the second half of one (the launcher does).
    static wxLongLong lastClick = 0;
    const long doubleClick = std::max(wxSystemSettings::GetMetric(wxSYS_DCLICK_MSEC), 400);
    runEventsUntil([doubleClick] { return wxGetLocalTimeMillis() - lastClick > doubleClick + 100; }, std::chrono::minutes(1));
    // In the toolkit's coordinates, which it turns into the display server's own. The pointer comes
    // from beside the control, as a person's does: a control shown again under a pointer that has
    // not moved does not know the pointer is in it, and takes no click.
    const wxPoint corner = control.ClientToScreen(wxPoint(0, 0));
    const wxPoint middle = control.ClientToScreen(wxPoint(control.GetClientSize().x / 2, control.GetClientSize().y / 2));
    wxUIActionSimulator mouse;
    mouse.MouseMove(corner - wxPoint(4, 4));
    runPendingEvents();
    mouse.MouseMove(middle);
    runPendingEvents();
    mouse.MouseClick();
    // Counted from when the display server has taken the click: its own times stamp the presses.
    syncWithDisplay();
    lastClick = wxGetLocalTimeMillis();
    runPendingEvents();
}

bool activate(wxTopLevelWindow& window) {
    const auto active = [&] {
        const wxWindow* focused = wxWindow::FindFocus();
        return window.IsActive() || (focused != nullptr && wxGetTopLevelParent(const_cast<wxWindow*>(focused)) == &window);
    };
    runEventsUntilOnScreen(window);
    window.Raise();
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

bool runEventsUntilOnScreen(wxTopLevelWindow& window) {
    // A window without a border gets no frame.
    const bool framed = !window.HasFlag(wxBORDER_NONE);
    return runEventsUntil(
        [&] { return mappedOnScreen(window) && (!framed || frameOf(window) != wxSize(0, 0)); }, std::chrono::minutes(2));
}

}  // namespace sonnarius::gui::testing
