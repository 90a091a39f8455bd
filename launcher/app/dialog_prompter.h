#pragma once
#include <string>

#include "gui/modal_boxes.h"
#include "launcher/app/prompter.h"

class wxWindow;

// The prompter of the program: message boxes, the file dialog and a small dialog with the privacy
// text and its link, each run in the toolkit's own modal loop so that a termination signal can
// end it (a box of the desktop's own kind runs a loop the toolkit cannot end). Main thread.
namespace sonnarius::app {

class DialogPrompter final : public Prompter {
public:
    // The window the boxes belong to; none until the window exists.
    void setParent(wxWindow* parent) { parent_ = parent; }

    bool askYesNo(const std::string& caption, const std::string& text, PromptIcon icon) override;
    void tell(const std::string& caption, const std::string& text, PromptIcon icon) override;
    std::optional<std::string> askSavePath(const std::string& caption, const std::string& proposed,
                                           const std::string& filterText, const std::string& pattern) override;
    void showPrivacyNotice(const std::string& caption, const std::string& instruction, const std::string& content,
                           const std::string& link) override;
    bool dismissOpen() override;

private:
    wxWindow* parent_ = nullptr;
    gui::ModalBoxes boxes_;
};

}  // namespace sonnarius::app
