#pragma once
#include <wx/window.h>

#include <cstdint>
#include <functional>

#include "player/windows/window_control.h"

class wxPanel;
class wxScrollBar;
class wxTopLevelWindow;

// Windows that fit the screen: each opens inside the work area of its display (the screen less
// its panels and docks), at its given size where the area has room, and its content scrolls where
// the window is smaller than the content needs. Main thread only.
namespace sonnarius::windows {

// The work area of the monitor `near` lies on, or of the primary monitor when `near` is null
// (gui::monitorWorkArea, as every placement of both programs).
WindowRect workAreaNear(const wxWindow* near);

// Sizes and moves `window` to `wanted` (its outer rectangle on the screen) fitted to the work
// area near `near` (fitWindow), and makes `leastContent` (the client size its content needs) its
// least size where the area holds that much.
void placeInWorkArea(wxTopLevelWindow& window, const WindowRect& wanted, WindowSize leastContent,
                     const wxWindow* near);
// The same for a window wanted `width` × `height` (outer) centred in the work area.
void centreInWorkArea(wxTopLevelWindow& window, std::int32_t width, std::int32_t height, WindowSize leastContent,
                      const wxWindow* near);
// The outer size of a window whose client area is `client`.
WindowSize outerSizeFor(const wxTopLevelWindow& window, WindowSize client);

// A window's one child, holding its content: a panel as large as the visible area, but never
// smaller than the content's least size for that width. Both paint their whole background
// themselves, in the panel's background colour (a window may paint the panel on top), so no part
// of a window is left for the desktop to fill. Where the visible area is smaller, scroll
// bars at the right and bottom edges move the panel (so do a wheel turn that no control takes, and
// a control taking the focus, whose start is brought into view).
class ScrollingContent final : public wxWindow {
public:
    // The least size of the content for a width.
    using LeastSize = std::function<WindowSize(std::int32_t width)>;
    ScrollingContent(wxWindow* parent, LeastSize least);

    wxPanel& content() const { return *content_; }
    // Sizes the content for the visible area again (after its least size changed).
    void refit();
    // Whether the content is larger than the visible area.
    bool scrolls() const { return places_.vertical || places_.horizontal; }
    // The content's pixel at the view's top left corner, and moving it there (clamped).
    wxPoint origin() const { return {x_, y_}; }
    void scrollTo(int x, int y);
    // Scrolls by a wheel turn (120 a notch).
    void scrollByWheel(int rotation);
    // Scrolls as little as brings a control of the content into view, from its start
    // (viewOriginShowing).
    void bringIntoView(wxWindow& control);
    // Only the controls of the content take the focus: the viewport shows nothing of its own.
    bool AcceptsFocus() const override { return false; }
    bool AcceptsFocusFromKeyboard() const override { return false; }

private:
    wxPanel* content_ = nullptr;
    wxScrollBar* vertical_ = nullptr;
    wxScrollBar* horizontal_ = nullptr;
    LeastSize least_;
    ViewportPlaces places_;
    int x_ = 0, y_ = 0;
    bool fitting_ = false;
};

}  // namespace sonnarius::windows
