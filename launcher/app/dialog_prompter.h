#pragma once
#include <string>

#include "launcher/app/prompter.h"

class wxWindow;

// The prompter of the program: the toolkit's message boxes, and a small dialog with the privacy
// text and its link. Main thread.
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

private:
    wxWindow* parent_ = nullptr;
};

}  // namespace sonnarius::app
