#include "gui/top_level.h"

#include <wx/toplevel.h>

#include <algorithm>
#include <memory>

namespace sonnarius::gui {
namespace {

// What a placed window keeps: where it goes, and the frame it was last placed for.
struct Placement {
    OuterPlace place;
    wxSize frame;
};

void apply(wxTopLevelWindow& window, const wxRect& outer) {
    if (window.IsShown()) {
        window.SetSize(outer);
        return;
    }
    const wxSize frame = frameOf(window);
    window.Move(outer.GetPosition());
    window.SetClientSize(std::max(outer.width - frame.x, 1), std::max(outer.height - frame.y, 1));
}

}  // namespace

void showAtOnce(wxTopLevelWindow& window) { window.SetClientSize(window.GetClientSize()); }

wxSize frameOf(const wxTopLevelWindow& window) {
    const wxSize frame = window.GetSize() - window.GetClientSize();
    return {std::max(frame.x, 0), std::max(frame.y, 0)};
}

void placeTopLevel(wxTopLevelWindow& window, OuterPlace place) {
    auto placement = std::make_shared<Placement>(Placement{std::move(place), frameOf(window)});
    apply(window, placement->place(placement->frame));
    // The window manager's frame comes with the first show: a window placed for another frame is
    // placed again for this one, once, after the event that told it.
    window.Bind(wxEVT_SIZE, [&window, placement](wxSizeEvent& event) {
        event.Skip();
        const wxSize frame = frameOf(window);
        if (!placement->place || frame == placement->frame || !window.IsShown() || window.IsMaximized() ||
            window.IsFullScreen() || window.IsIconized())
            return;
        placement->frame = frame;
        window.CallAfter([&window, placement] {
            apply(window, placement->place(placement->frame));
            placement->place = nullptr;
        });
    });
}

}  // namespace sonnarius::gui
