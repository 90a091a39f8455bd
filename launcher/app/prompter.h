#pragma once
#include <optional>
#include <string>

// The wizard's message boxes and its privacy notice, behind an interface so that tests answer
// them without a person. Main thread.
namespace sonnarius::app {

enum class PromptIcon { Information, Warning, Question };

class Prompter {
public:
    virtual ~Prompter() = default;
    // A question with Yes and No, No being the default and the safe answer (the one Escape, the
    // box's close button and a termination signal give); true for Yes.
    virtual bool askYesNo(const std::string& caption, const std::string& text, PromptIcon icon) = 0;
    virtual void tell(const std::string& caption, const std::string& text, PromptIcon icon) = 0;
    // A file to save to: `proposed` in the current folder to start with, files matching `pattern`
    // ("*.txt") listed under `filterText`, replacing an existing file only when the person agrees.
    // None when cancelled.
    virtual std::optional<std::string> askSavePath(const std::string& caption, const std::string& proposed,
                                                   const std::string& filterText, const std::string& pattern) = 0;
    // The privacy notice: `content` with `link` as the one address a person can open (none when empty).
    virtual void showPrivacyNotice(const std::string& caption, const std::string& instruction,
                                   const std::string& content, const std::string& link) = 0;
    // The program is ending (a termination signal): every box still open is closed as if nobody
    // answered (No, Cancel, Close), and boxes asked for from now on answer that at once. True while
    // a box is still open, that is until the event that opened it has returned.
    virtual bool dismissOpen() = 0;
};

}  // namespace sonnarius::app
