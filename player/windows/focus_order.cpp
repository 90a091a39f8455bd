#include "player/windows/focus_order.h"

#include <dlfcn.h>

#include <wx/toplevel.h>
#include <wx/window.h>

#include <algorithm>

namespace sonnarius::windows {

int nextFocusIndex(int current, int count, bool forward, const std::function<bool(int)>& canTake) {
    if (count <= 0) return -1;
    // From no control, Tab starts at the first and Shift+Tab at the last.
    int at = current >= 0 && current < count ? current : (forward ? -1 : count);
    for (int step = 0; step < count; ++step) {
        at = forward ? (at + 1) % count : (at - 1 + count) % count;
        if (canTake(at)) return at;
    }
    return -1;
}

FocusOrder::FocusOrder(wxTopLevelWindow& window, Controls controls, Start start, Reveal reveal)
    : window_(window), controls_(std::move(controls)), start_(std::move(start)), reveal_(std::move(reveal)) {
    // A window opens (or shows again) with the focus on a control, never on nothing: keys would
    // reach none of its controls.
    // Shown again, it gives the focus back to the control that had it last.
    window_.Bind(wxEVT_SHOW, [this](wxShowEvent& event) {
        if (event.IsShown() && focusedIndex() < 0) {
            const std::vector<wxWindow*> controls = controls_();
            const bool known = std::find(controls.begin(), controls.end(), last_) != controls.end();
            focusStart(known ? last_ : start_ ? start_() : nullptr);
        }
        event.Skip();
    });
    window_.Bind(wxEVT_CHILD_FOCUS, [this](wxChildFocusEvent& event) {
        if (const int at = focusedIndex(); at >= 0) last_ = controls_()[static_cast<std::size_t>(at)];
        event.Skip();
    });
    window_.Bind(wxEVT_CHAR_HOOK, [this](wxKeyEvent& event) {
        // Ctrl+Tab and Alt+Tab are the desktop's and the controls' own.
        if (event.GetKeyCode() == WXK_TAB && !event.ControlDown() && !event.AltDown()) {
            move(!event.ShiftDown());
            return;
        }
        event.Skip();
    });
}

bool FocusOrder::canTake(wxWindow* control, bool revealHidden) const {
    if (control == nullptr || !control->IsEnabled() || !control->AcceptsFocusFromKeyboard()) return false;
    if (control->IsShown()) return true;
    return revealHidden && reveal_ && reveal_(*control) && control->IsShown();
}

namespace {

// GTK's own focus within a window: a control made of several GTK widgets (a choice's button) has
// the focus on an inner one, which the toolkit's focus does not name. Its headers are not part of
// the build: the two calls are looked up by name (not found: the toolkit's focus alone counts).
struct GtkFocusCalls {
    void* (*focusOf)(void* window) = nullptr;
    int (*isAncestor)(void* widget, void* ancestor) = nullptr;
};

const GtkFocusCalls& gtkFocusCalls() {
    static const GtkFocusCalls calls = [] {
        GtkFocusCalls c;
        c.focusOf = reinterpret_cast<decltype(c.focusOf)>(::dlsym(RTLD_DEFAULT, "gtk_window_get_focus"));
        c.isAncestor = reinterpret_cast<decltype(c.isAncestor)>(::dlsym(RTLD_DEFAULT, "gtk_widget_is_ancestor"));
        return c;
    }();
    return calls;
}

}  // namespace

int FocusOrder::focusedIndex() const {
    const std::vector<wxWindow*> controls = controls_();
    const GtkFocusCalls& gtk = gtkFocusCalls();
    if (gtk.focusOf != nullptr && gtk.isAncestor != nullptr && window_.GetHandle() != nullptr) {
        if (void* focus = gtk.focusOf(window_.GetHandle()); focus != nullptr) {
            for (std::size_t i = 0; i < controls.size(); ++i) {
                void* handle = controls[i] != nullptr ? controls[i]->GetHandle() : nullptr;
                if (handle != nullptr && (focus == handle || gtk.isAncestor(focus, handle) != 0)) return static_cast<int>(i);
            }
        }
    }
    for (const wxWindow* at = wxWindow::FindFocus(); at != nullptr && at != &window_; at = at->GetParent()) {
        const auto it = std::find(controls.begin(), controls.end(), at);
        if (it != controls.end()) return static_cast<int>(it - controls.begin());
    }
    return -1;
}

void FocusOrder::focus(wxWindow& control) {
    control.SetFocus();
    showKeyboardFocus(window_);
}

bool FocusOrder::move(bool forward) {
    const std::vector<wxWindow*> controls = controls_();
    const int next = nextFocusIndex(focusedIndex(), static_cast<int>(controls.size()), forward,
                                    [&](int i) { return canTake(controls[static_cast<std::size_t>(i)], true); });
    if (next < 0) return false;
    focus(*controls[static_cast<std::size_t>(next)]);
    return true;
}

void FocusOrder::focusStart(wxWindow* preferred) {
    // Shown from the start, so a person sees where the keys go.
    if (preferred != nullptr && canTake(preferred, false)) {
        focus(*preferred);
        return;
    }
    const std::vector<wxWindow*> controls = controls_();
    const auto first = std::find_if(controls.begin(), controls.end(), [this](wxWindow* c) { return canTake(c, false); });
    if (first != controls.end()) focus(**first);
}

void showKeyboardFocus(wxTopLevelWindow& window) {
    // GTK draws the focus of its own controls only once it saw the keyboard used; the key that moved
    // the focus here was taken before GTK saw it. Its headers are not part of the build: the one call
    // is looked up by name (not found: the native controls show their focus as GTK decides).
    using SetFocusVisible = void (*)(void* window, int visible);
    static const auto setFocusVisible =
        reinterpret_cast<SetFocusVisible>(::dlsym(RTLD_DEFAULT, "gtk_window_set_focus_visible"));
    if (setFocusVisible != nullptr && window.GetHandle() != nullptr) setFocusVisible(window.GetHandle(), 1);
}

}  // namespace sonnarius::windows
