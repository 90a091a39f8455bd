#pragma once
#include <functional>
#include <vector>

class wxTopLevelWindow;
class wxWindow;

// The keyboard's way through a window: Tab and Shift+Tab move the focus through the window's
// controls in the order its layout reads (left to right, top to bottom), wrapping at the ends and
// skipping controls that cannot take it now; the window opens with the focus on a control. The
// window owns the order, so the toolkit's own traversal (which would also stop on containers that
// show nothing) never decides where the focus goes. Main thread only.
namespace sonnarius::windows {

// The index Tab (`forward`) or Shift+Tab moves to from `current` (-1: no control has the focus)
// among `count` controls, the next one `canTake` accepts, wrapping; -1 when none does. Pure.
int nextFocusIndex(int current, int count, bool forward, const std::function<bool(int)>& canTake);

class FocusOrder {
public:
    // The window's focusable controls in reading order (asked at every Tab: the set may change).
    using Controls = std::function<std::vector<wxWindow*>()>;
    // A control that is hidden only because it is scrolled out of view is brought into view:
    // true when it is shown now.
    using Reveal = std::function<bool(wxWindow&)>;

    // The control the focus starts on when the window is shown with none of its controls focused
    // (null: the first that can take it).
    using Start = std::function<wxWindow*()>;

    FocusOrder(wxTopLevelWindow& window, Controls controls, Start start = {}, Reveal reveal = {});
    FocusOrder(const FocusOrder&) = delete;
    FocusOrder& operator=(const FocusOrder&) = delete;

    // What Tab (`forward`) and Shift+Tab do; false when no control can take the focus.
    bool move(bool forward);
    // Gives the focus to `preferred` when it can take it, else to the first control that can.
    void focusStart(wxWindow* preferred = nullptr);
    // The index in the order of the control that has the window's focus (or holds the widget that
    // has it), -1 none.
    int focusedIndex() const;
    // The controls as the window lists them now.
    std::vector<wxWindow*> controls() const { return controls_(); }

private:
    bool canTake(wxWindow* control, bool revealHidden) const;
    void focus(wxWindow& control);

    wxTopLevelWindow& window_;
    Controls controls_;
    Start start_;
    Reveal reveal_;
    wxWindow* last_ = nullptr;  // the control that had the focus last (compared, never used unchecked)
};

// The control's focus shows the way the desktop shows it after keyboard use (native controls draw
// their focus ring only then): asked for a window whose focus the keyboard moved.
void showKeyboardFocus(wxTopLevelWindow& window);

}  // namespace sonnarius::windows
