#pragma once
#include <string_view>

// What foundation code tells the user: message boxes and the status line of the main window.
// The player installs its window's reporter; without one, the texts go to the debugger output.
namespace sonnarius::base {

class UserReporter {
public:
    virtual ~UserReporter() = default;
    // A modal error box with a caption (error icon).
    virtual void showError(std::string_view caption, std::string_view text) = 0;
    // One line in the main window's status line.
    virtual void showStatus(std::string_view text) = 0;
};

// The reporter in use; never null.
UserReporter& userReporter();
// Installs a reporter (null restores the debugger-output default); returns the previous one, or
// null when the default was in use. Set before other threads report.
UserReporter* setUserReporter(UserReporter* reporter);

}  // namespace sonnarius::base
