#pragma once
#include <wx/event.h>

#include <string>
#include <string_view>

#include "common/mutex.h"
#include "player/base/user_reporter.h"

// What the lower layers tell the person (base::userReporter: a failed voicing save, a damaged
// preferences file set aside, a stored profile refused at the start) while the player shows its
// windows. Each text goes to standard error as in a run without windows (logs and scripts read it
// there) and, while a window side is attached, into the windows: an error as a modal box, a status
// text in the main window's status line. The entry makes the reporter before its owners, so that the
// foundation owner reports through it (loading::PlayerOwners); the windowed player attaches itself.
namespace sonnarius::windows {

// The windows' side. Each call runs on the main thread, queued on this handler after whatever event
// is under way; calls still queued when the handler goes are dropped with it.
class ReportedTexts : public wxEvtHandler {
public:
    virtual void reportedError(const std::string& caption, const std::string& text) = 0;
    virtual void reportedStatus(const std::string& text) = 0;
};

class WindowReporter final : public base::UserReporter {
public:
    // Main thread: the texts go to `shown` from now on (null: no window shows them any more). Once
    // this returns, nothing more is queued to the side detached.
    void attach(ReportedTexts* shown);

    // Any thread but a real-time one: said on standard error at once, queued to the windows, never
    // waited for.
    void showError(std::string_view caption, std::string_view text) override;
    void showStatus(std::string_view text) override;

private:
    base::DebugOutputReporter terminal_;
    Mutex mutex_;
    ReportedTexts* shown_ = nullptr;
};

}  // namespace sonnarius::windows
