#include "player/windows/window_fit.h"

#include <wx/dcclient.h>
#include <wx/panel.h>
#include <wx/scrolbar.h>
#include <wx/settings.h>
#include <wx/toplevel.h>

#include <algorithm>

#include "gui/monitor_area.h"
#include "gui/top_level.h"

namespace sonnarius::windows {
namespace {

constexpr int kWheelNotch = 60;  // pixels a wheel notch scrolls
constexpr int kUnit = 10;        // pixels of a scroll bar's unit

WindowRect toRect(const wxRect& r) { return WindowRect::at(r.x, r.y, r.width, r.height); }

}  // namespace

WindowRect workAreaNear(const wxWindow* near) { return toRect(gui::monitorWorkArea(near)); }

WindowSize outerSizeFor(const wxTopLevelWindow& window, WindowSize client) {
    const wxSize frame = gui::frameOf(window);
    return {client.width + frame.x, client.height + frame.y};
}

void placeInWorkArea(wxTopLevelWindow& window, const WindowRect& wanted, WindowSize leastContent, const wxWindow* near) {
    const WindowRect area = workAreaNear(near);
    const int bar = wxSystemSettings::GetMetric(wxSYS_VSCROLL_X, &window);
    gui::placeTopLevel(window, [&window, area, wanted, leastContent, bar](wxSize frameSize) {
        const WindowSize frame{frameSize.x, frameSize.y};
        const WindowSize least = leastClientSize(area, leastContent, frame);
        window.SetMinClientSize(wxSize(least.width, least.height));
        const WindowRect place = fitWindow(area, wanted, leastContent, frame, bar);
        return wxRect(place.left, place.top, place.width(), place.height());
    });
}

void centreInWorkArea(wxTopLevelWindow& window, std::int32_t width, std::int32_t height, WindowSize leastContent,
                      const wxWindow* near) {
    placeInWorkArea(window, centredIn(workAreaNear(near), width, height), leastContent, near);
}

ScrollingContent::ScrollingContent(wxWindow* parent, LeastSize least)
    : wxWindow(parent, wxID_ANY, wxDefaultPosition, parent->GetClientSize(), wxTAB_TRAVERSAL), least_(std::move(least)) {
    content_ = new wxPanel(this, wxID_ANY, wxPoint(0, 0), GetClientSize(), wxTAB_TRAVERSAL);
    vertical_ = new wxScrollBar(this, wxID_ANY, wxDefaultPosition, wxDefaultSize, wxSB_VERTICAL);
    horizontal_ = new wxScrollBar(this, wxID_ANY, wxDefaultPosition, wxDefaultSize, wxSB_HORIZONTAL);
    vertical_->Hide();
    horizontal_->Hide();
    // The corner between the bars and any part the panel does not cover, and the panel under its
    // controls: painted here in the panel's colour. A window that paints the panel itself binds
    // its own paint, which runs instead.
    for (wxWindow* area : {static_cast<wxWindow*>(this), static_cast<wxWindow*>(content_)}) {
        area->SetBackgroundStyle(wxBG_STYLE_PAINT);
        area->Bind(wxEVT_PAINT, [this, area](wxPaintEvent&) {
            wxPaintDC dc(area);
            dc.SetBackground(wxBrush(content_->GetBackgroundColour()));
            dc.Clear();
        });
    }
    // Whatever moved a bar (an arrow, a page, the thumb, a wheel turn over it), the content follows
    // its thumb.
    for (wxScrollBar* bar : {vertical_, horizontal_}) {
        const bool down = bar == vertical_;
        for (const auto type : {wxEVT_SCROLL_TOP, wxEVT_SCROLL_BOTTOM, wxEVT_SCROLL_LINEUP, wxEVT_SCROLL_LINEDOWN,
                                wxEVT_SCROLL_PAGEUP, wxEVT_SCROLL_PAGEDOWN, wxEVT_SCROLL_THUMBTRACK,
                                wxEVT_SCROLL_THUMBRELEASE, wxEVT_SCROLL_CHANGED})
            bar->Bind(type, [this, bar, down](wxScrollEvent&) {
                const int at = bar->GetThumbPosition() * kUnit;
                down ? scrollTo(x_, at) : scrollTo(at, y_);
            });
    }
    Bind(wxEVT_SIZE, [this](wxSizeEvent& event) {
        refit();
        event.Skip();
    });
    Bind(wxEVT_MOUSEWHEEL, [this](wxMouseEvent& event) { scrollByWheel(event.GetWheelRotation()); });
    // A control that takes the focus is brought into view; the content itself, larger than the
    // view, never.
    content_->Bind(wxEVT_CHILD_FOCUS, [this](wxChildFocusEvent& event) {
        if (wxWindow* focused = event.GetWindow(); focused != nullptr && focused != content_) bringIntoView(*focused);
        event.Skip();
    });
    refit();
}

void ScrollingContent::refit() {
    // Placing the bars resizes nothing of this window, but the content's size handlers may ask again.
    if (fitting_) return;
    fitting_ = true;
    const wxSize view = GetClientSize();
    const int bar = vertical_->GetBestSize().GetWidth();
    places_ = viewportPlaces({view.GetWidth(), view.GetHeight()}, bar,
                             [this](std::int32_t width) { return least_ ? least_(width) : WindowSize{}; });
    const WindowSize visible = places_.visible, content = places_.content;
    x_ = std::clamp(x_, 0, content.width - visible.width);
    y_ = std::clamp(y_, 0, content.height - visible.height);
    content_->SetSize(-x_, -y_, content.width, content.height);
    vertical_->Show(places_.vertical);
    horizontal_->Show(places_.horizontal);
    // The bars count in units of kUnit pixels (the toolkit's own steps are one unit).
    const auto units = [](int pixels) { return (pixels + kUnit - 1) / kUnit; };
    if (places_.vertical) {
        vertical_->SetSize(visible.width, 0, bar, visible.height);
        vertical_->SetScrollbar(y_ / kUnit, visible.height / kUnit, units(content.height), visible.height / kUnit - 1);
    }
    if (places_.horizontal) {
        horizontal_->SetSize(0, visible.height, visible.width, bar);
        horizontal_->SetScrollbar(x_ / kUnit, visible.width / kUnit, units(content.width), visible.width / kUnit - 1);
    }
    fitting_ = false;
}

void ScrollingContent::scrollTo(int x, int y) {
    x = std::clamp(x, 0, std::max(places_.content.width - places_.visible.width, 0));
    y = std::clamp(y, 0, std::max(places_.content.height - places_.visible.height, 0));
    if (x == x_ && y == y_) return;
    x_ = x;
    y_ = y;
    content_->Move(-x_, -y_);
    if (places_.vertical) vertical_->SetThumbPosition((y_ + kUnit - 1) / kUnit);
    if (places_.horizontal) horizontal_->SetThumbPosition((x_ + kUnit - 1) / kUnit);
}

void ScrollingContent::scrollByWheel(int rotation) { scrollTo(x_, y_ - (rotation / 120) * kWheelNotch); }

void ScrollingContent::bringIntoView(wxWindow& control) {
    if (!scrolls()) return;
    // The control's rectangle in the content, and the part of the content shown.
    const wxRect at(content_->ScreenToClient(control.GetScreenPosition()), control.GetSize());
    scrollTo(viewOriginShowing(x_, places_.visible.width, at.GetLeft(), at.GetRight() + 1),
             viewOriginShowing(y_, places_.visible.height, at.GetTop(), at.GetBottom() + 1));
}

}  // namespace sonnarius::windows
