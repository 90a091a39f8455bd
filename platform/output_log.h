#pragma once
#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>

#include "common/mutex.h"

namespace sonnarius::platform {

// A log that a run appends lines to while it runs (polystats.log, streamstats.log,
// PerfAudioOut.log), created when missing and kept otherwise. It is opened at its first line and
// kept open until close(), so that a FIFO in its place gives its reader one stream (a writer that
// closes after each line ends the reader's input at the first). Opening never waits: a FIFO that
// no program reads fails the line. A reader slower than the lines is waited for as every output
// waits for one (waitUntilWritable: until the program is asked to end). Lines are never lost
// without a word: a line not written whole is taken back from a regular file, so the log holds
// whole lines only, and counted; its first failure is said at once through reportOutputFailure,
// and the run's summary says how many lines were lost in all. Any thread but a real-time one;
// each append is written whole under the log's lock.
class OutputLog {
public:
    // `what` names the log in messages ("poly stats log").
    OutputLog(std::string what, std::filesystem::path path);
    ~OutputLog();
    OutputLog(const OutputLog&) = delete;
    OutputLog& operator=(const OutputLog&) = delete;

    // Opens the log unless it is open; false (reported as its failure, no line counted) when it
    // cannot be, for a writer that keeps its lines until the log takes them.
    bool ready();
    // Appends `lines` (`count` lines, each ending in a line feed); false when they were not
    // written, which is then counted and reported.
    bool append(std::string_view lines, std::uint64_t count = 1);
    // `count` lines that never reached the log (a writer's queue was full), counted and reported
    // as lines not written for `why`.
    void lost(std::uint64_t count, const std::string& why);
    void close();

    const std::filesystem::path& path() const { return path_; }
    // What the log is called in messages and where it goes: "<what> <path>".
    std::string output() const;
    std::uint64_t lostLines() const;

private:
    // Under the lock: the descriptor, opened when it is not; false with `error_` set.
    bool open();
    // Under the lock: the count of `count` more lines lost for `why`; the failure to report.
    void lose(std::uint64_t count, const std::string& why);

    std::string what_;
    std::filesystem::path path_;
    mutable Mutex mutex_;
    int fd_ = -1;
    bool regular_ = false;  // a regular file: a line cut short is taken back
    std::uint64_t lines_ = 0;
    std::uint64_t lost_ = 0;
    std::string firstError_;
};

// Appends `lines` to the log at `path` (created when missing) through a descriptor opened for them
// alone, for a log of a few lines a run written from wherever they arise: as OutputLog, never
// waiting to open, waiting for a slow reader, the failure reported as that of outputName(what,
// path). False when the lines were not written.
bool appendOutputLines(std::string_view what, const std::filesystem::path& path, std::string_view lines);

}  // namespace sonnarius::platform
