#pragma once
#include <string>

// A program's standard output or error whose reader stops reading: a pipe that nobody empties any
// more, or a terminal whose output is stopped as Ctrl-S stops it. Read until the test says, then
// stalled: every write of the program into it from then on waits (a pipe is filled first).
namespace sonnarius::fixtures {

class StalledOutput {
public:
    enum class Kind { pipe, terminal };
    explicit StalledOutput(Kind kind);
    ~StalledOutput();
    StalledOutput(const StalledOutput&) = delete;
    StalledOutput& operator=(const StalledOutput&) = delete;

    // The path a program started from this thread opens for it before it runs (a pipe's
    // /proc/self path, the terminal's device).
    std::string path() const;
    // Reads what the program wrote so far, without waiting (nothing once stalled); everything read
    // is kept in read().
    void drain();
    const std::string& read() const { return read_; }
    // From now on nothing more is taken.
    void stall();

private:
    Kind kind_;
    int reader_ = -1;  // the pipe's reading end, or the terminal's master
    int writer_ = -1;  // the pipe's writing end, or the terminal's device
    std::string read_;
    bool stalled_ = false;
};

}  // namespace sonnarius::fixtures
