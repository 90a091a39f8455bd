#include "player/program/window_sink.h"

#include <algorithm>

#include "platform/output_log.h"
#include "player/base/start_log.h"
#include "player/base/terminal_words.h"

namespace sonnarius::program {

void LogWindowSink::postStatus(std::string_view text) {
    LockGuard lock(mutex_);
    // "STARTUP FAILED: <error>" is what a window's status line turns the loader's "ERROR: <error>"
    // into; on the terminal it would say the same failure twice. A sample's failure restates it as
    // "Sample error: <error>" and adds the lines naming the pipe and file: only those are new.
    constexpr std::string_view kFailed = "STARTUP FAILED: ";
    std::string_view shown = text;
    if (text.starts_with(kFailed) && lastStatus_.starts_with("ERROR: ")) {
        const std::string_view error = std::string_view(lastStatus_).substr(7);
        const std::string_view failure = text.substr(kFailed.size());
        const std::size_t firstLineEnd = std::min(failure.find('\n'), failure.size());
        if (!error.empty() && failure == error)
            shown = std::string_view();  // the error said whole, as a sample error is said now
        else if (!error.empty() && failure.substr(0, firstLineEnd).ends_with(error))
            shown = firstLineEnd < failure.size() ? failure.substr(firstLineEnd + 1) : std::string_view();
    }
    if (out_ != nullptr && !shown.empty()) {
        const char* prefix = shown.data() == text.data() ? "status: " : "";
        // The terminal's words: the window's German status texts come in English here.
        const std::string said = base::terminalWords(shown);
        std::fprintf(out_, "%s%s\n", prefix, said.c_str());
        std::fflush(out_);
    }
    lastStatus_ = text;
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

void sayBoxOnTerminal(std::string_view caption, std::string_view text, bool warning) {
    const std::string words =
        base::terminalWords(caption) + (warning ? " (warning): " : ": ") + base::terminalWords(text);
    std::fprintf(stderr, "%s\n", words.c_str());
}

void StderrPrompter::error(std::string_view caption, std::string_view text) { sayBoxOnTerminal(caption, text, false); }

void StderrPrompter::warning(std::string_view caption, std::string_view text) { sayBoxOnTerminal(caption, text, true); }

void HostFilePrompter::error(std::string_view caption, std::string_view text) {
    stderr_.error(caption, text);
    note(caption, text);
}

void HostFilePrompter::warning(std::string_view caption, std::string_view text) {
    stderr_.warning(caption, text);
    note(caption, text);
}

void HostFilePrompter::note(std::string_view caption, std::string_view text) {
    std::string line = std::string(caption) + ": " + std::string(text);
    std::replace(line.begin(), line.end(), '\r', ' ');
    std::replace(line.begin(), line.end(), '\n', ' ');
    base::startLogString("MESSAGEBOX: " + line);
    line += '\n';
    // A line not written is said, and fails the run, as every output's.
    LockGuard lock(mutex_);
    platform::appendOutputLines("message box log", file_, line);
}

}  // namespace sonnarius::program
