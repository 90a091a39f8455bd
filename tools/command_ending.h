#pragma once
#include <atomic>
#include <chrono>
#include <stdexcept>
#include <string_view>
#include <thread>

#include "common/mutex.h"
#include "platform/termination_signals.h"

// How every sntool command ends on a termination signal (SIGTERM, Ctrl-C, SIGHUP and the rest of
// platform/termination_signals.h's list): never by the signal's default action, which ends the
// process without a word and leaves what it was writing beside its target, but as a failed
// command. sntool's main takes the signals before anything else (platform::TerminationSignals),
// so they are blocked in every thread a command starts, and makes the one CommandEnding over them,
// which reads the first; the command's long steps look between their pieces of work
// (stopIfEnding), what they were building goes with the objects that hold it as the exception
// passes, and the runner says the signal and ends with exit code 1 whatever the command did
// meanwhile. A second signal ends the process at once wherever the command is, inside a library
// call too (platform::TerminationSignals).
namespace sonnarius::tool {

// A command's end by a termination signal, said in the command's own words: the runner prints
// them and gives exit code 1, adding nothing.
class CommandEnded : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

class CommandEnding {
public:
    // Starts the thread that reads the first signal `signals` takes; made by main before any
    // command runs.
    explicit CommandEnding(platform::TerminationSignals& signals);
    // Reads what is still pending; a signal that comes after that has nothing left to end and is
    // dropped, so the process ends with the command's code.
    ~CommandEnding();
    CommandEnding(const CommandEnding&) = delete;
    CommandEnding& operator=(const CommandEnding&) = delete;

    // The first signal read; 0 while none came. Any thread.
    int signal() const { return first_.load(); }
    // True until the first signal: the run flag of a loop that stops between its steps.
    const std::atomic<bool>& running() const { return running_; }
    // Waits up to `timeout` for the signal, which it gives once (0 when none came or it was given
    // already); for a command that waits on something of its own between looks.
    int wait(std::chrono::milliseconds timeout);
    // Readable once a signal was read, for a wait of the command's own (standard input) to poll
    // beside what it waits for; polled only, never read. -1 when the system gave none.
    int descriptor() const { return takenFd_; }
    // A command that runs until a signal comes (a server) takes the first as its own end: it is
    // then neither a failure nor said by the runner.
    void takeAsTheEnd() { takenAsTheEnd_.store(true); }
    // The command said the signal's end in its own words (a cancelled test, a failed series) and
    // returns its code: the runner adds none.
    void markSaid() { said_.store(true); }
    bool said() const { return said_.load(); }

    // After the command: the reading thread stopped and what is still pending read. The first
    // signal unless the command took it as its end; 0 when none came.
    int finish();

private:
    void watch();
    void take(int signal);

    platform::TerminationSignals& signals_;
    int wakeFd_ = -1;
    int takenFd_ = -1;
    std::atomic<int> first_{0};
    std::atomic<bool> running_{true};
    std::atomic<bool> takenAsTheEnd_{false};
    std::atomic<bool> stopping_{false};
    std::atomic<bool> said_{false};
    Mutex mutex_;
    ConditionVariable taken_;
    unsigned read_ = 0;   // signals read
    unsigned given_ = 0;  // signals wait() gave
    int last_ = 0;
    std::thread watcher_;
};

// The installed CommandEnding: sntool's main makes it before any command runs.
CommandEnding& commandEnding();

// The installed CommandEnding's first signal; 0 without one (a test of a command's parts).
int endingSignal();

// Between the pieces of a long step: throws CommandEnded "ended by signal 15 (Terminated); <what
// was not done>" (`unfinished`, e.g. "out.wav was not written"; left out when empty) once a
// termination signal came. Nothing otherwise.
void stopIfEnding(std::string_view unfinished = {});

}  // namespace sonnarius::tool
