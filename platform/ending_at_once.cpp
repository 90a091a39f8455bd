#include "platform/ending_at_once.h"

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <system_error>
#include <thread>

#include "platform/library_wait.h"
#include "platform/standard_output.h"
#include "platform/unfinished_files.h"

namespace sonnarius::platform {

namespace {

std::atomic<void (*)(std::string_view)> gLastWordsCopy{nullptr};

// How long the program's copy of the last words may take before the process ends without it.
constexpr std::chrono::seconds kLastWordsCopyLimit{1};

}  // namespace

std::string signalAgainText(int signal) {
    return "signal " + std::to_string(signal) + " again: the process ends at once";
}

std::vector<std::string> takeEndingLines() {
    std::vector<std::string> lines = library_waits::endingLines(std::chrono::steady_clock::now());
    for (std::string& line : takeOwedLines()) lines.push_back(std::move(line));
    for (std::string& line : unfinishedFileLines()) lines.push_back(std::move(line));
    return lines;
}

void endProcessAtOnce(std::string_view first) {
    std::vector<std::string> lines;
    try {
        if (!first.empty()) {
            // Said before anything is gathered: the words come whatever the rest takes.
            sayAtOnce(first);
            lines.emplace_back(first);
        }
        for (std::string& line : takeEndingLines()) {
            sayAtOnce(line);
            lines.push_back(std::move(line));
        }
    } catch (...) {
        // Out of memory while ending: what was said stands.
    }
    if (void (*copy)(std::string_view) = gLastWordsCopy.load()) {
        // The copy may wait on what holds the program up (its file's lock, a slow drive): it is
        // given a moment, then the process ends without it.
        bool bounded = false;
        try {
            std::thread([] {
                std::this_thread::sleep_for(kLastWordsCopyLimit);
                std::_Exit(1);
            }).detach();
            bounded = true;
        } catch (const std::system_error&) {
            // No thread to bound it: the terminal has the words, the copy is left out.
        }
        if (bounded) {
            try {
                for (const std::string& line : lines) copy(line);
            } catch (...) {
                // Out of memory while ending: the terminal has the words.
            }
        }
    }
    std::_Exit(1);
}

void copyLastWordsTo(void (*copy)(std::string_view line)) { gLastWordsCopy.store(copy); }

}  // namespace sonnarius::platform
