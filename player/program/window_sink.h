#pragma once
#include <cstddef>
#include <cstdio>
#include <string>
#include <string_view>
#include <utility>

#include "common/mutex.h"

// What the audio worker tells the main window: status texts and the register buttons to create.
// Posting never waits. The windowed player queues them into its frame; a headless player logs them.
namespace sonnarius::program {

class WindowSink {
public:
    virtual ~WindowSink() = default;
    virtual void postStatus(std::string_view text) = 0;
    // What the MIDI input takes now, in the window title's words (MidiInput::titleText), after a
    // source joined or left; a window shows it in its title, a headless player said the change.
    virtual void postMidiTitle(std::string_view text) { (void)text; }
    // The button of stop/coupler `index`; posted for 0..count-1 in order, after all names are written.
    virtual void postRegisterButton(std::size_t index) = 0;
    // Whether the status texts are written where the run's messages go (a headless run's terminal),
    // so that a failure shown as a status need not be printed there again.
    virtual bool writesMessages() const { return false; }
};

// Headless: each status text becomes one line "status: <text>" on the given stream (stderr by
// default, so standard output carries only the run's result), but for a "STARTUP FAILED: <error>"
// right after "ERROR: <error>", of which only lines after the first that restates the error are
// written. Buttons are counted, not shown.
class LogWindowSink final : public WindowSink {
public:
    explicit LogWindowSink(std::FILE* out = stderr) : out_(out) {}
    void postStatus(std::string_view text) override;
    void postRegisterButton(std::size_t index) override;
    bool writesMessages() const override { return out_ == stderr; }
    std::size_t buttons() const;
    std::string lastStatus() const;

private:
    std::FILE* out_;
    mutable Mutex mutex_;
    std::size_t buttons_ = 0;
    std::string lastStatus_;
};

// The message boxes of the start: refusals (error icon; the start ends with exit code 1) and
// warnings (the start goes on).
class Prompter {
public:
    virtual ~Prompter() = default;
    virtual void error(std::string_view caption, std::string_view text) = 0;
    virtual void warning(std::string_view caption, std::string_view text) = 0;
};

// A box's text on standard error as "<caption>: <text>" (", (warning): " for a warning), in the
// terminal's words (base::terminalWords), for every prompter that echoes its boxes there.
void sayBoxOnTerminal(std::string_view caption, std::string_view text, bool warning);

// Headless: "<caption>: <text>" on stderr.
class StderrPrompter final : public Prompter {
public:
    void error(std::string_view caption, std::string_view text) override;
    void warning(std::string_view caption, std::string_view text) override;
};

// The file in the current folder where a load-test host notes each message box it would show.
inline constexpr const char* kHostMessageBoxFile = "SonnariusMessageBoxes.log";

// The load-test host the launcher starts: nobody would see a box, and a box would stall the test.
// Each one goes to stderr, to the start log (" ms | MESSAGEBOX: <caption>: <text>") and as one line
// "<caption>: <text>" (line breaks made blanks) to kHostMessageBoxFile in the current folder, where
// the launcher looks for it. Never waits to open the file (a FIFO nobody reads fails the line); a
// pipe whose reader is slow is waited for as every output waits for one; a line not written is
// reported as the run's output that failed. Any thread; lines are written whole under the lock.
class HostFilePrompter final : public Prompter {
public:
    explicit HostFilePrompter(std::string file = kHostMessageBoxFile) : file_(std::move(file)) {}
    void error(std::string_view caption, std::string_view text) override;
    void warning(std::string_view caption, std::string_view text) override;

private:
    void note(std::string_view caption, std::string_view text);
    std::string file_;
    Mutex mutex_;
    StderrPrompter stderr_;
};

}  // namespace sonnarius::program
