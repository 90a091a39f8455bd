#include "gui/modal_boxes.h"

#include <wx/dialog.h>
#include <wx/toplevel.h>
#include <wx/weakref.h>

#include <utility>

namespace sonnarius::gui {

namespace {

// The control that had the keyboard before a box opened gets it back once the box has closed, its
// window raised to the person: the window manager gives the keyboard to whichever window it likes
// when a box goes, often with no control of it focused, so that neither typing nor Escape reached
// the window the person worked in.
void giveKeyboardBack(wxWindow& control) {
    auto* window = dynamic_cast<wxTopLevelWindow*>(wxGetTopLevelParent(&control));
    if (window == nullptr || !window->IsShown() || window->IsBeingDeleted()) return;
    window->Raise();
    control.SetFocus();
}

}  // namespace

int ModalBoxes::run(wxDialog& dialog) {
    if (ending_) return wxID_CANCEL;
    // Weak: the box's answer may close that control's window.
    const wxWeakRef<wxWindow> focused(wxWindow::FindFocus());
    open_.push_back(&dialog);
    const int answer = dialog.ShowModal();
    open_.pop_back();
    if (focused && !ending_) giveKeyboardBack(*focused);
    return answer;
}

bool ModalBoxes::dismissOpen() {
    ending_ = true;
    for (wxDialog* dialog : open_)
        if (dialog->IsModal()) dialog->EndModal(wxID_CANCEL);
    return !open_.empty();
}

namespace {
constexpr int kRetryMs = 20;
}  // namespace

CloseAfterBoxes::CloseAfterBoxes(std::function<bool()> dismiss, std::function<void()> close)
    : dismiss_(std::move(dismiss)), close_(std::move(close)) {
    retry_.Bind(wxEVT_TIMER, [this](wxTimerEvent&) { request(); });
}

CloseAfterBoxes::~CloseAfterBoxes() { retry_.Stop(); }

void CloseAfterBoxes::request() {
    requested_ = true;
    if (dismiss_()) {
        retry_.StartOnce(kRetryMs);
        return;
    }
    close_();
}

}  // namespace sonnarius::gui
