#pragma once
#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>

#include "common/mutex.h"

// The start-up log: one line per loading event, "<ticks> ms | <message>" with CRLF, appended to
// "SonnariusStart_v140.log" in the current folder. The launcher searches these lines for
// "Loader stopped" and "SAMPLE ERROR". The file is opened and closed for every line; a program
// that starts a run of its own empties it first (restart), else it grows across starts.
//
// Loader threads only: a line costs a file open under a mutex. Code on the audio path hands its
// lines to a writer thread instead of calling these.
namespace sonnarius::base {

inline constexpr const char* kStartLogFileName = "SonnariusStart_v140.log";

struct StartupErrorState {
    bool failed = false;     // startupErrorFlag: set by the first error, never cleared
    std::wstring lastError;  // lastStartupError: the text of the latest error
};

class StartLog {
public:
    using TickSource = std::uint64_t (*)();

    // Ticks default to the milliseconds since boot. An empty `file`: a program that was not asked
    // to write a start log (a command of sntool without a results folder) keeps the lines in memory
    // only (kept()), never in a file of the current folder.
    explicit StartLog(std::filesystem::path file = kStartLogFileName, TickSource ticks = nullptr);

    // A new start: the file is emptied, so that none of this start's lines, a refusal's neither,
    // follows an earlier run's. A file that cannot be written stays as it is. hold() then release().
    void restart();
    // A new start whose file is not touched yet: its lines are kept in memory until release()
    // empties the file and writes them, or withhold() drops them. A start holds its log until it
    // knows that the file is none of its inputs (a link to its organ's document, say).
    void hold();
    void release();
    // This start never opens the file (it is one of the start's inputs): its lines are dropped and
    // writeFailure() says "<absolute path>: <why>". Until the next hold() or restart().
    void withhold(const std::string& why);
    // The start's mode line, put first: the lines logged since restart() follow it as they came.
    void putFirst(std::string_view message);
    void line(std::string_view message);
    // Stores the message (widened as toWideMessage does), appends "ERROR: <message>", sets the flag.
    void error(const std::string& message);
    // Stores the message, appends "SAMPLE ERROR: <UTF-8 of message>", sets the flag.
    void sampleError(const std::wstring& message);

    // The lines kept in memory: those of a log without a file, or held ones (up to 1 MiB).
    std::string kept() const;
    // The file the lines go to; empty when they stay in memory.
    const std::filesystem::path& file() const { return file_; }

    // The flag and the text, read together under the log's mutex.
    StartupErrorState errorState() const;
    // Why lines of this start were lost: "<absolute path>: <why>" of the first write that failed
    // since restart() (a full or unwritable folder, a log that is a folder or a FIFO, which is
    // never opened); empty while every line was written.
    std::string writeFailure() const;
    bool failed() const;
    // Whether the log is an output of the run (the player's is; a command's is not): its failure
    // is then reported as the run's (reportOutputFailure) when it happens.
    void countAsOutput(bool counted);

private:
    std::string formatted(std::string_view marker, std::string_view message) const;
    void append(std::string_view marker, std::string_view message);
    // Under the mutex: the first failure since restart(), with the reason.
    void noteFailure(const std::string& why);
    // Outside the mutex: a failure noted since, reported when the log counts as an output.
    void reportNewFailure();
    // Under the mutex: a log that is there but no regular file is never opened (a FIFO would hold
    // the start up); noted as the failure. True when the file may be written.
    bool usable();
    // Under the mutex: empties the file and writes `text` (the held lines).
    void begin(const std::string& text);

    std::filesystem::path file_;
    TickSource ticks_;
    mutable Mutex mutex_;
    StartupErrorState state_;
    std::string failure_;
    std::string unreported_;  // the failure noted and not yet reported
    bool counted_ = false;    // countAsOutput
    bool held_ = false;       // lines go to heldLines_ until release()
    bool withheld_ = false;   // the file is not opened in this start
    std::string heldLines_;
};

}  // namespace sonnarius::base
