#pragma once
#include <wx/timer.h>

#include <functional>
#include <vector>

class wxDialog;

// Message boxes and file dialogs that a termination signal can end, and the close of a window that
// waits for them. A box runs its own loop inside the event that opened it: a window closed under
// it is gone when that event goes on, so the program's end first ends every box, lets their events
// return, and only then closes. Each box must run in the toolkit's own modal loop: a box of the
// desktop's own kind (the native message box) runs a loop the toolkit cannot end. Main thread.
namespace sonnarius::gui {

class ModalBoxes {
public:
    // Runs `dialog` modally, known as open meanwhile; wxID_CANCEL without showing it once the
    // program is ending. Once it has closed, the control that had the keyboard before has it again.
    int run(wxDialog& dialog);
    // The program is ending: every box still open is ended as if nobody answered (wxID_CANCEL),
    // and boxes asked for from now on answer that at once. True while a box is still open, that
    // is until the event that opened it has returned.
    bool dismissOpen();
    bool ending() const { return ending_; }

private:
    std::vector<wxDialog*> open_;  // innermost last
    bool ending_ = false;
};

// A window's close on the program's end (a termination signal, the run's own end): `dismiss` ends
// every box still open and says whether one still is (or whatever else must return first is still
// under way); `close` runs once it says none, from the window's own loop.
class CloseAfterBoxes {
public:
    CloseAfterBoxes(std::function<bool()> dismiss, std::function<void()> close);
    ~CloseAfterBoxes();
    CloseAfterBoxes(const CloseAfterBoxes&) = delete;
    CloseAfterBoxes& operator=(const CloseAfterBoxes&) = delete;

    // Closes now when no box is open, else once the boxes' events have returned.
    void request();
    bool requested() const { return requested_; }

private:
    std::function<bool()> dismiss_;
    std::function<void()> close_;
    // Not a queued call: a box's loop ends only once the queue it drains runs dry.
    wxTimer retry_;
    bool requested_ = false;
};

}  // namespace sonnarius::gui
