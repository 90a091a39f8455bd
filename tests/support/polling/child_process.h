#pragma once
#include <signal.h>
#include <sys/types.h>

#include <chrono>
#include <initializer_list>
#include <optional>

#include "tests/support/polling/poll.h"

// A program a test started: reaped once, whoever notices its end first, with its status kept, so
// that what a later call asks (its exit code, a stop) still answers from the real end.
// One thread.
namespace sonnarius::fixtures {

class ChildProcess {
public:
    ChildProcess() = default;
    explicit ChildProcess(pid_t pid) : pid_(pid) {}
    ChildProcess(const ChildProcess&) = delete;
    ChildProcess& operator=(const ChildProcess&) = delete;
    ChildProcess(ChildProcess&& other) noexcept;
    ChildProcess& operator=(ChildProcess&& other) noexcept;
    // One still running is killed and reaped: no test leaves a program behind.
    ~ChildProcess();

    // The process id; -1 when nothing was started.
    pid_t pid() const { return pid_; }
    bool started() const { return pid_ > 0; }
    // Whether it still runs; an end is reaped here without waiting and its status kept.
    bool running();
    // Its exit code once it ended; -1 while it runs, when a signal ended it or when none started.
    int exitCode() const;
    // The signal that ended it; 0 while it runs or when it exited.
    int endingSignal() const;

    // Polls `done` while the program runs: true once `done` holds, false when the program ended
    // without it holding (its status kept) or `patience` passed. `pause` lies between two looks (a
    // look that gives the program input gives it time to take it).
    template <typename Done>
    bool pollWhileRunning(Done&& done, std::chrono::steady_clock::duration patience = kPatience,
                          std::chrono::steady_clock::duration pause = kPollPause) {
        bool held = false;
        pollUntil([&] { return (held = done()) || !running(); }, patience, pause);
        return held || done();
    }
    // Waits for it to end by itself; its exit code (-1: a signal ended it, or it had not ended
    // within `patience` and was killed).
    int wait(std::chrono::steady_clock::duration patience = kPatience);
    // Sends `signal` (unless it ended already) and waits as `wait` does; its exit code.
    int stop(int signal = SIGTERM, std::chrono::steady_clock::duration patience = kPatience);
    // Sends `signals` so that they are pending together when the program goes on: it is stopped,
    // every thread of it, while they come (a thread stopped a moment late could take the first
    // alone). False when it could not be stopped.
    bool sendTogether(std::initializer_list<int> signals);

private:
    void reap(int options);
    pid_t pid_ = -1;
    std::optional<int> status_;  // waitpid's status once reaped
};

}  // namespace sonnarius::fixtures
