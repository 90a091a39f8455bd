#pragma once
#include <atomic>
#include <cstdint>
#include <string>
#include <vector>

#include "common/mutex.h"

// The sample files of a run that could not be read while it played (deleted, cut short or
// unreadable since they were loaded): what they hold plays as silence. Each is told once, as its
// first read fails, in the start log and on standard error (the first few there), and the run's
// summary counts them and names the first few.
namespace sonnarius::snstream {

class UnreadableFiles {
public:
    // Names kept for the summary; standard error names as many, then says once that more follow.
    static constexpr std::size_t kNamed = 8;
    // Files the start log names one by one; then one line says that the rest are only counted.
    static constexpr std::size_t kLogged = 100;

    // A file whose read failed, and why: "<kind> <name> could not be read (<why>); it plays as
    // silence". The caller tells each file once. I/O threads and the loading thread, never a
    // render thread.
    void add(const std::string& name, const std::string& why, const char* kind = "Sample file");

    struct Figures {
        std::uint64_t files = 0;
        std::vector<std::string> named;  // the first kNamed, in the order they were found
    };
    // Any thread.
    Figures figures() const;

private:
    mutable Mutex mutex_;
    std::uint64_t files_ = 0;
    std::vector<std::string> named_;
};

// "unreadable sample files: 3, played as silence (41234 failed reads): a.wav, b.wav, c.wav" with
// "and 5 more" after kNamed names; empty when none was found.
std::string unreadableFilesLine(const UnreadableFiles::Figures& figures, std::uint64_t failedReads);

}  // namespace sonnarius::snstream
