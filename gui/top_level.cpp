#include "gui/top_level.h"

#include <wx/toplevel.h>

#include <dlfcn.h>

#include <algorithm>
#include <memory>

#include "gui/screen_fit.h"

namespace sonnarius::gui {
namespace {

// What a placed window keeps: where it goes, and the frame it was last placed for.
struct Placement {
    OuterPlace place;
    wxSize frame;
};

// Only a window the person may resize: GTK sizes a fixed one by what it asks for, shown at once or
// not, and a fixed window given its client size before the show loses it to its least size.
bool waitsForFrame(const wxTopLevelWindow& window) { return window.HasFlag(wxRESIZE_BORDER); }

// Before the first show, the position goes to the window manager as the program's own (a position
// hint), which it keeps rather than placing the window itself. The toolkit asks for it only where it
// believes the window elsewhere: a window made at the default position and placed at the screen's
// corner was not asked there and was centred by the window manager.
void askPosition(wxTopLevelWindow& window, wxPoint at) {
    using MoveWindow = void (*)(void* window, int x, int y);
    static const auto move = reinterpret_cast<MoveWindow>(::dlsym(RTLD_DEFAULT, "gtk_window_move"));
    if (!window.IsShown() && move != nullptr && window.GetHandle() != nullptr) move(window.GetHandle(), at.x, at.y);
}

void apply(wxTopLevelWindow& window, const wxRect& outer) {
    if (window.IsShown() || !waitsForFrame(window)) {
        window.SetSize(wxRect(outer.GetPosition(), toolkitOuterSize(window, outer.GetSize())));
        askPosition(window, outer.GetPosition());
        return;
    }
    const wxSize frame = frameOf(window);
    window.Move(outer.GetPosition());
    askPosition(window, outer.GetPosition());
    window.SetClientSize(std::max(outer.width - frame.x, 1), std::max(outer.height - frame.y, 1));
}

}  // namespace

void showAtOnce(wxTopLevelWindow& window) {
    if (waitsForFrame(window)) window.SetClientSize(window.GetClientSize());
}

void closeOnEscape(wxTopLevelWindow& window) {
    // The key comes here after the control that has the keyboard and its parents let it pass.
    window.Bind(wxEVT_CHAR_HOOK, [&window](wxKeyEvent& event) {
        if (event.GetKeyCode() == WXK_ESCAPE && !event.HasAnyModifiers()) {
            window.Close();
            return;
        }
        event.Skip();
    });
}

wxSize frameOf(const wxTopLevelWindow& window) {
    const wxSize frame = window.GetSize() - window.GetClientSize() + frameUnitsDropped(window.GetHandle());
    return {std::max(frame.x, 0), std::max(frame.y, 0)};
}

void placeTopLevel(wxTopLevelWindow& window, OuterPlace place) {
    auto placement = std::make_shared<Placement>(Placement{std::move(place), frameOf(window)});
    apply(window, placement->place(placement->frame));
    // The window manager's frame comes with the first show: a window placed for another frame is
    // placed again for the frame it has, once, after the event that told it.
    window.Bind(wxEVT_SIZE, [&window, placement](wxSizeEvent& event) {
        event.Skip();
        if (!placement->place || frameOf(window) == placement->frame || !window.IsShown() || window.IsMaximized() ||
            window.IsFullScreen() || window.IsIconized())
            return;
        window.CallAfter([&window, place = std::move(placement->place)] { apply(window, place(frameOf(window))); });
        placement->place = nullptr;
    });
}

}  // namespace sonnarius::gui
