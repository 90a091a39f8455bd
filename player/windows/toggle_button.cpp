/*
 * Draws a two-state push button by hand and reports presses through a callback. The button does
 * not store whether it is on: each paint asks isOn_, so the owner's state is the one shown. Mouse
 * and keyboard both end in press, while held_ tracks the mouse button and shifts the caption. The
 * handlers mostly just request a repaint, and render does all the drawing.
 */
#include "player/windows/toggle_button.h"

#include <wx/control.h>
#include <wx/dcbuffer.h>

#include <utility>

#include "gui/window_text.h"

namespace sonnarius::windows {
namespace {

// A one-pixel edge in two tones: light above and left when raised, dark there when sunken.
void drawEdge(wxDC& dc, const wxRect& r, bool sunken) {
    const wxColour light(255, 255, 255), dark(105, 113, 119);
    dc.SetPen(wxPen(sunken ? dark : light));
    dc.DrawLine(r.GetLeft(), r.GetBottom(), r.GetLeft(), r.GetTop());
    dc.DrawLine(r.GetLeft(), r.GetTop(), r.GetRight(), r.GetTop());
    dc.SetPen(wxPen(sunken ? light : dark));
    dc.DrawLine(r.GetRight(), r.GetTop(), r.GetRight(), r.GetBottom());
    // DrawLine leaves out its end point, so this line runs one pixel past the left edge to cover
    // the bottom left corner, which the first line had drawn in the other tone.
    dc.DrawLine(r.GetRight(), r.GetBottom(), r.GetLeft() - 1, r.GetBottom());
}

}  // namespace

ToggleButton::ToggleButton(wxWindow* parent, int id, std::function<bool()> isOn, std::function<void()> pressed,
                           const ButtonColours& colours)
    : wxWindow(parent, id, wxDefaultPosition, wxSize(100, 32), wxWANTS_CHARS | wxFULL_REPAINT_ON_RESIZE),
      isOn_(std::move(isOn)),
      pressed_(std::move(pressed)),
      colours_(colours) {
    // wxAutoBufferedPaintDC needs this style. The background is not erased beforehand, so render
    // has to fill the whole client area.
    SetBackgroundStyle(wxBG_STYLE_PAINT);
    Bind(wxEVT_PAINT, [this](wxPaintEvent&) {
        wxAutoBufferedPaintDC dc(this);
        render(dc);
    });
    Bind(wxEVT_LEFT_DOWN, [this](wxMouseEvent&) {
        held_ = true;
        SetFocus();
        Refresh(false);
    });
    Bind(wxEVT_LEFT_UP, [this](wxMouseEvent& event) {
        // A click counts only if it began on this button and ends inside it. It is worked out
        // before held_ is cleared, and the callback runs last, when the button is already
        // released.
        const bool click = held_ && GetClientRect().Contains(event.GetPosition());
        held_ = false;
        Refresh(false);
        if (click) press();
    });
    Bind(wxEVT_LEAVE_WINDOW, [this](wxMouseEvent&) {
        if (held_) Refresh(false);
    });
    Bind(wxEVT_KEY_DOWN, [this](wxKeyEvent& event) {
        const int key = event.GetKeyCode();
        if (key == WXK_SPACE || key == WXK_RETURN || key == WXK_NUMPAD_ENTER)
            press();
        else
            event.Skip();
    });
    Bind(wxEVT_SET_FOCUS, [this](wxFocusEvent& event) {
        Refresh(false);
        event.Skip();
    });
    Bind(wxEVT_KILL_FOCUS, [this](wxFocusEvent& event) {
        Refresh(false);
        event.Skip();
    });
}

void ToggleButton::press() const {
    if (pressed_) pressed_();
}

void ToggleButton::render(wxDC& dc) const {
    // Without a state callback the button shows as off.
    const bool on = isOn_ && isOn_();
    wxRect r(wxPoint(0, 0), GetClientSize());
    dc.SetPen(*wxTRANSPARENT_PEN);
    dc.SetBrush(wxBrush(on ? colours_.onFace : colours_.offFace));
    dc.DrawRectangle(r);
    drawEdge(dc, r, on);
    // Keeps the caption clear of the edge: a 100 by 32 button leaves 96 by 28.
    r.Deflate(2);
    wxRect text = r;
    if (held_) text.Offset(1, 1);
    dc.SetFont(GetFont());
    dc.SetTextForeground(on ? colours_.onText : colours_.offText);
    dc.SetBackgroundMode(wxBRUSHSTYLE_TRANSPARENT);
    // Shortened only after the font is set, since the width is measured with this dc.
    const wxString caption = gui::ellipsized(GetLabel(), dc, text.GetWidth());
    dc.DrawLabel(caption, text, wxALIGN_CENTRE);
    // The focus ring in the caption's colour, inside the edge: the desktop's own focus rectangle
    // is drawn by some themes not at all.
    if (HasFocus()) {
        dc.SetPen(wxPen(on ? colours_.onText : colours_.offText, 1));
        dc.SetBrush(*wxTRANSPARENT_BRUSH);
        dc.DrawRectangle(wxRect(r).Deflate(1));
    }
}

}  // namespace sonnarius::windows
