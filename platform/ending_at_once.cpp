#include "platform/ending_at_once.h"

#include <atomic>
#include <cstdlib>
#include <memory>
#include <thread>
#include <utility>

#include "common/mutex.h"
#include "platform/library_wait.h"
#include "platform/standard_output.h"
#include "platform/unfinished_files.h"

namespace sonnarius::platform {

namespace {

std::atomic<void (*)(std::string_view)> gLastWordsCopy{nullptr};
// The LastWrite whose write is under way (its place among them; -1: none): the limit that ends the
// process says so.
std::atomic<int> gWriting{-1};

// One output an ending at once still writes (a living LastWrite).
struct Writing {
    const LastWrite* owner;
    std::string writing;
    std::function<std::vector<std::string>()> write;
};

// The program's wording and last writes, in the order they were made. Never destroyed: an ending
// may come after static objects went.
struct LastWork {
    Mutex mutex;
    std::function<std::string(std::string_view)> word;
    std::vector<Writing> writes;
};

LastWork& lastWork() {
    static LastWork* const made = new LastWork;
    return *made;
}

// `line` as the program words it (`work` null: as it is).
std::string worded(const LastWork* work, std::string_view line) {
    if (work != nullptr && work->word) {
        try {
            return work->word(line);
        } catch (...) {
            // No words for it (out of memory): the English line.
        }
    }
    return std::string(line);
}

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
    LastWork& work = lastWork();
    // Held until the process ends, so that the wording and the write stay while they are used. It
    // is taken only for a moment elsewhere (as they are made and go); should it not come free at
    // once, it is asked for a few times, briefly, and else the lines are said as they are and
    // nothing is written.
    UniqueLock lock(work.mutex, std::defer_lock);
    for (int attempt = 0; attempt < 100 && !lock.try_lock(); ++attempt)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    const LastWork* held = lock.owns_lock() ? &work : nullptr;
    std::vector<std::string> lines;
    const auto say = [&lines, held](std::string_view english) {
        std::string line = worded(held, english);
        sayAtOnce(line);
        lines.push_back(std::move(line));
    };
    try {
        // The first said before anything is gathered: the words come whatever the rest takes.
        if (!first.empty()) say(first);
        for (const std::string& line : takeEndingLines()) say(line);
    } catch (...) {
        // Out of memory while ending: what was said stands.
    }
    void (*copy)(std::string_view) = gLastWordsCopy.load();
    const bool writes = held != nullptr && !held->writes.empty();
    if (writes || copy != nullptr) {
        // The writes and the copy may wait on what holds the program up (a file's lock, a slow
        // drive): they are given a moment together, then the process ends without what is left.
        bool bounded = false;
        try {
            // What the limit says of each write should it cut that one, worded before any starts.
            auto cuts = std::make_shared<std::vector<std::string>>();
            if (writes)
                for (const Writing& w : held->writes)
                    cuts->push_back(worded(held, w.writing + " could not be written within " +
                                                     std::to_string(kLastWordsLimit.count()) +
                                                     " s: the process ends without it"));
            std::thread([cuts] {
                std::this_thread::sleep_for(kLastWordsLimit);
                const int writing = gWriting.load();
                if (writing >= 0 && static_cast<std::size_t>(writing) < cuts->size()) sayAtOnce((*cuts)[writing]);
                std::_Exit(1);
            }).detach();
            bounded = true;
        } catch (...) {
            // No thread to bound them: the terminal has the words; nothing is written unbounded.
        }
        if (bounded && writes) {
            for (std::size_t i = 0; i < held->writes.size(); ++i) {
                gWriting.store(static_cast<int>(i));
                try {
                    for (const std::string& line : held->writes[i].write()) say(line);
                } catch (...) {
                    // What it wrote is whole or not there (the output layer's write).
                }
            }
            gWriting.store(-1);
        }
        if (bounded && copy != nullptr) {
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

LastWordsWording::LastWordsWording(std::function<std::string(std::string_view english)> word) {
    LastWork& work = lastWork();
    const LockGuard lock(work.mutex);
    work.word = std::move(word);
}

LastWordsWording::~LastWordsWording() {
    LastWork& work = lastWork();
    const LockGuard lock(work.mutex);
    work.word = nullptr;
}

LastWrite::LastWrite(std::string writing, std::function<std::vector<std::string>()> write) {
    LastWork& work = lastWork();
    const LockGuard lock(work.mutex);
    work.writes.push_back({this, std::move(writing), std::move(write)});
}

LastWrite::~LastWrite() {
    LastWork& work = lastWork();
    const LockGuard lock(work.mutex);
    std::erase_if(work.writes, [this](const Writing& w) { return w.owner == this; });
}

}  // namespace sonnarius::platform
