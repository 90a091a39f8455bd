#pragma once
#include <wx/window.h>

#include <functional>

class wxDC;

// The owner-drawn buttons of the windows (registers, tremulants, setter pistons): a filled face in the on
// or off colour with a sunken or raised edge, the caption on one line with an ellipsis, a ring in
// the caption's colour while it has the keyboard's focus; the mouse and the space or enter key
// press it. Main thread.
namespace sonnarius::windows {

inline const wxColour kOnFace(62, 138, 97);
inline const wxColour kOffFace(218, 225, 229);
inline const wxColour kOnText(255, 255, 255);
inline const wxColour kOffText(30, 46, 56);

// A button's faces and captions, on and off.
struct ButtonColours {
    wxColour onFace, offFace, onText, offText;
};
inline const ButtonColours kRegisterColours{kOnFace, kOffFace, kOnText, kOffText};

class ToggleButton final : public wxWindow {
public:
    ToggleButton(wxWindow* parent, int id, std::function<bool()> isOn, std::function<void()> pressed,
                 const ButtonColours& colours = kRegisterColours);

    // Paints the button as it is now into `dc` at (0, 0), its own size.
    void render(wxDC& dc) const;
    // What a click does (also the space and enter keys).
    void press() const;
    bool AcceptsFocus() const override { return true; }
    bool AcceptsFocusFromKeyboard() const override { return true; }

private:
    std::function<bool()> isOn_;
    std::function<void()> pressed_;
    ButtonColours colours_;
    bool held_ = false;  // the mouse button is down on it
};

}  // namespace sonnarius::windows
