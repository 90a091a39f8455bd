#include "player/program/window_sink.h"

namespace sonnarius::program {

void LogWindowSink::postStatus(std::string_view text) {
    LockGuard lock(mutex_);
    lastStatus_ = text;
    if (out_ != nullptr) {
        std::fprintf(out_, "status: %.*s\n", static_cast<int>(text.size()), text.data());
        std::fflush(out_);
    }
}

void LogWindowSink::postRegisterButton(std::size_t) {
    LockGuard lock(mutex_);
    ++buttons_;
}

std::size_t LogWindowSink::buttons() const {
    LockGuard lock(mutex_);
    return buttons_;
}

std::string LogWindowSink::lastStatus() const {
    LockGuard lock(mutex_);
    return lastStatus_;
}

void StderrPrompter::error(std::string_view caption, std::string_view text) {
    std::fprintf(stderr, "%.*s: %.*s\n", static_cast<int>(caption.size()), caption.data(),
                 static_cast<int>(text.size()), text.data());
}

void StderrPrompter::warning(std::string_view caption, std::string_view text) {
    std::fprintf(stderr, "%.*s (warning): %.*s\n", static_cast<int>(caption.size()), caption.data(),
                 static_cast<int>(text.size()), text.data());
}

}  // namespace sonnarius::program
