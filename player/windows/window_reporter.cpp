#include "player/windows/window_reporter.h"

namespace sonnarius::windows {

void WindowReporter::attach(ReportedTexts* shown) {
    LockGuard lock(mutex_);
    shown_ = shown;
}

void WindowReporter::showError(std::string_view caption, std::string_view text) {
    terminal_.showError(caption, text);
    LockGuard lock(mutex_);
    if (shown_ == nullptr) return;
    // The queued call runs only while the side lives: a handler's queued calls go with it.
    shown_->CallAfter([shown = shown_, c = std::string(caption), t = std::string(text)] { shown->reportedError(c, t); });
}

void WindowReporter::showStatus(std::string_view text) {
    terminal_.showStatus(text);
    LockGuard lock(mutex_);
    if (shown_ == nullptr) return;
    shown_->CallAfter([shown = shown_, t = std::string(text)] { shown->reportedStatus(t); });
}

}  // namespace sonnarius::windows
