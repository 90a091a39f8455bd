#include "gui/modal_boxes.h"

#include <wx/dialog.h>

#include <utility>

namespace sonnarius::gui {

int ModalBoxes::run(wxDialog& dialog) {
    if (ending_) return wxID_CANCEL;
    open_.push_back(&dialog);
    const int answer = dialog.ShowModal();
    open_.pop_back();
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
