#pragma once
#include <atomic>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "common/mutex.h"
#include "platform/ending_at_once.h"

// An unattended run (a load-test series, a test procedure, a disk benchmark) finishes its parts
// one by one: each part goes under its own name as it ends (a run's tables, a test's answer), and
// what sums the parts (a table of the runs, a summary, the numbered results) is written when the
// run ends. An ending at once (a second termination signal, platform/ending_at_once.h) ends the
// process wherever its threads are, before the run's own end: what sums the parts is then kept
// ready here, as it stands after the last part that ended and marked incomplete as its format
// marks it (a series' FAILED.txt, a result's "Incomplete: ..." line), and the ending writes it
// whole, through the output layer's whole-or-nothing write, and names it. The program's own writes
// of these outputs go through hold() and finish(), so that the ending never meets one half done
// and writes nothing after the program's own last one. Any thread but a real-time one.
namespace sonnarius::platform {

// One file of what an ending writes: its path (empty: standard output) and its whole text.
struct ReadyFile {
    std::filesystem::path path;
    std::string text;
};

class ReadyOutput {
public:
    // `what` names the output in a line the limit of the ending says ("the series' files in
    // /x/out"). Kept ready from now on until it goes.
    explicit ReadyOutput(std::string what);
    ~ReadyOutput();
    ReadyOutput(const ReadyOutput&) = delete;
    ReadyOutput& operator=(const ReadyOutput&) = delete;

    // What an ending at once writes now, in this order (a set's mark last), and the line it then
    // says, in English ("the numbered results of what the test had finished were written ...").
    // No files: nothing to write now, and `said` (when not empty) is said as it stands. Nothing
    // once finish() began or the ending wrote. Also inside hold() and finish().
    void offer(std::vector<ReadyFile> files, std::string said);
    // A write of the program's own into these outputs (a part put in place, a row flushed): runs
    // `write` unless an ending at once took them over, and an ending that comes meanwhile waits
    // for it. False when it did not run.
    bool hold(const std::function<void()>& write);
    // The program's own last write of them (its ordinary end): as hold(), and from then on an
    // ending writes nothing of them (the program's writes after it still run).
    bool finish(const std::function<void()>& write);
    // Inside hold(): the write under way is the program's last, as finish() makes it.
    void finishing() { finished_.store(true); }

    // The ending's: what is ready, written whole (a file that cannot be written is said and the
    // rest still written), and the lines that say so. Once.
    std::vector<std::string> writeAtEnding();

private:
    Mutex writing_;  // held by the program's writes and by the ending's
    Mutex kept_;     // what is ready (offered inside a write of the program's too)
    std::atomic<bool> finished_{false};  // the program's last write began
    std::atomic<bool> ended_{false};     // the ending wrote
    std::vector<ReadyFile> files_;
    std::string said_;
    LastWrite last_;  // last: it goes first, waiting for an ending that writes through it
};

}  // namespace sonnarius::platform
