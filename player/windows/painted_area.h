#pragma once
#include <wx/window.h>

#include <functional>

#include "player/windows/window_rect.h"

class wxDC;

// A part of a window that the window paints and the mouse uses (a grid, an on-screen keyboard),
// made a control of its own so that the keyboard reaches it: it takes the focus (Tab, a click),
// shows what the window paints at its place, hands every mouse event on to the window as if the
// window had it, and gives its keys and its focus's coming and going to the window. The mouse keeps
// what it did before the area was there. Main thread.
namespace sonnarius::windows {

class PaintedArea final : public wxWindow {
public:
    struct Handlers {
        // The window's painting of this place, in the window's own coordinates (the area clips it).
        std::function<void(wxDC&)> paint;
        // A key pressed and let go while the area has the focus: true when it was the area's key
        // (not passed on).
        std::function<bool(const wxKeyEvent&)> keyDown;
        std::function<bool(const wxKeyEvent&)> keyUp;
        // The focus came (true) or went (false); the area repaints itself after it.
        std::function<void(bool)> focus;
    };

    // A child of `owner` (the window whose part it is), placed with place().
    PaintedArea(wxWindow& owner, Handlers handlers);

    // At `rect` of the owner; hidden while the rectangle is empty.
    void place(const WindowRect& rect);
    // Paints the owner's painting of the area into `dc` at the area's own (0, 0).
    void render(wxDC& dc) const;

    bool AcceptsFocus() const override { return true; }
    bool AcceptsFocusFromKeyboard() const override { return true; }

private:
    void forwardMouse(wxMouseEvent& event);

    wxWindow& owner_;
    Handlers handlers_;
};

}  // namespace sonnarius::windows
