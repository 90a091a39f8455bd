#pragma once
#include <string_view>

// What foundation code tells the user: message boxes and the status line of the main window.
// The player's entry makes its ProcessServices with the window's reporter; without one, the texts
// go to the debugger output. Code reaches the installed one through user_reporting.h.
namespace sonnarius::base {

class UserReporter {
public:
    virtual ~UserReporter() = default;
    // A modal error box with a caption (error icon).
    virtual void showError(std::string_view caption, std::string_view text) = 0;
    // One line in the main window's status line.
    virtual void showStatus(std::string_view text) = 0;
};

// Sends both kinds of text to the debugger output: what the user is told while no window is up.
class DebugOutputReporter : public UserReporter {
public:
    void showError(std::string_view caption, std::string_view text) override;
    void showStatus(std::string_view text) override;
};

}  // namespace sonnarius::base
