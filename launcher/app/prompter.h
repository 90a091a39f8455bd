#pragma once
#include <string>

// The wizard's message boxes and its privacy notice, behind an interface so that tests answer
// them without a person. Main thread.
namespace sonnarius::app {

enum class PromptIcon { Information, Warning, Question };

class Prompter {
public:
    virtual ~Prompter() = default;
    // A question with Yes and No, No being the default; true for Yes.
    virtual bool askYesNo(const std::string& caption, const std::string& text, PromptIcon icon) = 0;
    virtual void tell(const std::string& caption, const std::string& text, PromptIcon icon) = 0;
    // The privacy notice: `content` with `link` as the one address a person can open.
    virtual void showPrivacyNotice(const std::string& caption, const std::string& instruction,
                                   const std::string& content, const std::string& link) = 0;
};

}  // namespace sonnarius::app
