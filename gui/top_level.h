#pragma once
#include <wx/gdicmn.h>

#include <functional>
#include <type_traits>

#include "gui/screen_fit.h"

class wxDialog;
class wxTopLevelWindow;

// Every window, box and dialog of both programs is a top-level window of this kind, so that it is
// laid out and drawn under a window manager as without one. Main thread only.
//
// Why: a top-level window given its outer size before its first show is hidden by the toolkit
// (wxGTK) until the window manager has said how large its frame is; GTK then realizes the window
// with a stand-in allocation and, at the show, asks the window manager for the size the window
// already has. A window manager that answers _NET_REQUEST_FRAME_EXTENTS but sends no configure
// reply to a request that changes nothing (openbox, fluxbox) leaves GTK waiting for that reply
// with its layout held: every control shown, resized or relabelled afterwards is never laid out
// (a page of hidden controls stays blank, buttons lose their labels) until the window is resized
// by hand. A window given its client size shows at once and never waits. (A window of a fixed
// size is sized by GTK from what it asks for and never waits; it is left as it is.)
namespace sonnarius::gui {

// Before a window's first show: the size of a window the person may resize given as a client size,
// so that the toolkit shows it at once.
void showAtOnce(wxTopLevelWindow& window);

// Escape closes the window as its close button does (its own close handler decides: a tool window
// hides, a form goes without saving), unless a control of it took the key first (a value held in a
// grid is let go). A box or dialog answers Escape itself, with its safe answer.
void closeOnEscape(wxTopLevelWindow& window);

// A top-level window class of the toolkit (wxFrame, wxDialog, a message box) that shows at once
// whatever set its size before, and, a window that is no dialog, closes on Escape from its first
// show on: every window of both programs is made of this kind, so none can miss it. A program's
// main window says in its constructor that it stays (keepOpenOnEscape): closing it ends the run.
template <typename Window>
class TopLevel : public Window {
public:
    using Window::Window;
    bool Show(bool show = true) override {
        if (show && !this->IsShown()) {
            // Shown again: fitted to the screen as it is now, where it last lay (it may have
            // changed while the window was hidden); every window of both programs shows this way.
            fitBeforeShowingAgain(*this);
            showAtOnce(*this);
            if constexpr (!std::is_base_of_v<wxDialog, Window>) {
                if (escape_ == Escape::closes) closeOnEscape(*this);
                if (escape_ == Escape::closes) escape_ = Escape::bound;
            }
        }
        return Window::Show(show);
    }

protected:
    // Before the first show: Escape leaves this window open.
    void keepOpenOnEscape() { escape_ = Escape::staysOpen; }

private:
    enum class Escape { closes, bound, staysOpen };
    Escape escape_ = Escape::closes;
};

// Where a window goes on the screen (its outer rectangle) for the frame the window manager gives
// it (the frame's width and height; zero until one is known).
using OuterPlace = std::function<wxRect(wxSize frame)>;

// Places the window at `place` for the frame known now, and once more when it is shown and its
// window manager has framed it with another frame (the first window of a program: nothing told
// the toolkit the frame before), so that the window lies where `place` wants it, title bar and
// all. A maximised, full-screen or minimised window stays as it is.
void placeTopLevel(wxTopLevelWindow& window, OuterPlace place);

// The frame around the window's client area (zero before a window manager framed it), with what
// the toolkit counts of it at a scale above 1 rounded up, so that a window given the area less it
// lies inside.
wxSize frameOf(const wxTopLevelWindow& window);

}  // namespace sonnarius::gui
