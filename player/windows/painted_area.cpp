/*
 * A child control that leaves its picture, keys and mouse to its owner. The two coordinate systems
 * differ by the area's position, which render subtracts when drawing and forwardMouse adds to the
 * pointer. The control starts at 1 by 1 pixel, so place() has to give it its real rectangle.
 */
#include "player/windows/painted_area.h"

#include <wx/dcbuffer.h>
#include <wx/settings.h>

#include <utility>

namespace sonnarius::windows {

PaintedArea::PaintedArea(wxWindow& owner, Handlers handlers)
    : wxWindow(&owner, wxID_ANY, wxDefaultPosition, wxSize(1, 1),
               wxWANTS_CHARS | wxBORDER_NONE | wxFULL_REPAINT_ON_RESIZE),
      owner_(owner),
      handlers_(std::move(handlers)) {
    // wxAutoBufferedPaintDC needs this style; nothing erases the background beforehand, so render
    // clears it first.
    SetBackgroundStyle(wxBG_STYLE_PAINT);
    Bind(wxEVT_PAINT, [this](wxPaintEvent&) {
        wxAutoBufferedPaintDC dc(this);
        render(dc);
    });
    for (const auto type :
         {wxEVT_LEFT_DOWN, wxEVT_LEFT_UP, wxEVT_LEFT_DCLICK, wxEVT_MIDDLE_DOWN, wxEVT_MIDDLE_UP, wxEVT_MIDDLE_DCLICK,
          wxEVT_RIGHT_DOWN, wxEVT_RIGHT_UP, wxEVT_RIGHT_DCLICK, wxEVT_MOTION, wxEVT_MOUSEWHEEL})
        Bind(type, &PaintedArea::forwardMouse, this);
    Bind(wxEVT_KEY_DOWN, [this](wxKeyEvent& event) {
        if (!handlers_.keyDown || !handlers_.keyDown(event)) event.Skip();
    });
    Bind(wxEVT_KEY_UP, [this](wxKeyEvent& event) {
        if (!handlers_.keyUp || !handlers_.keyUp(event)) event.Skip();
    });
    Bind(wxEVT_SET_FOCUS, [this](wxFocusEvent& event) {
        if (handlers_.focus) handlers_.focus(true);
        Refresh(false);
        event.Skip();
    });
    Bind(wxEVT_KILL_FOCUS, [this](wxFocusEvent& event) {
        if (handlers_.focus) handlers_.focus(false);
        Refresh(false);
        event.Skip();
    });
}

void PaintedArea::place(const WindowRect& rect) {
    if (rect.width() <= 0 || rect.height() <= 0) {
        Hide();
        return;
    }
    SetSize(rect.left, rect.top, rect.width(), rect.height());
    Show();
    Refresh(false);
}

void PaintedArea::render(wxDC& dc) const {
    dc.SetBackground(wxBrush(wxSystemSettings::GetColour(wxSYS_COLOUR_BTNFACE)));
    dc.Clear();
    if (!handlers_.paint) return;
    const wxPoint at = GetPosition();
    // With the area at (100, 40), what the handler draws at (100, 40) lands on the area's own (0,
    // 0).
    dc.SetDeviceOrigin(-at.x, -at.y);
    handlers_.paint(dc);
    dc.SetDeviceOrigin(0, 0);
}

void PaintedArea::forwardMouse(wxMouseEvent& event) {
    // A click gives the area the keyboard, as a click on a button does.
    if (event.GetEventType() == wxEVT_LEFT_DOWN && !HasFocus()) SetFocus();
    // The copy is shifted and the original keeps its area coordinates: with the area at (100, 40),
    // a click at (5, 6) reaches the owner as (105, 46).
    wxMouseEvent forwarded(event);
    const wxPoint at = GetPosition();
    forwarded.m_x += at.x;
    forwarded.m_y += at.y;
    forwarded.SetEventObject(&owner_);
    forwarded.SetId(owner_.GetId());
    // The original event is not skipped, so no default handling follows here, whatever the owner's
    // handlers do.
    owner_.GetEventHandler()->ProcessEvent(forwarded);
}

}  // namespace sonnarius::windows
