#pragma once
#include <chrono>
#include <thread>

// How a test waits for something another thread or process does: it looks again and again, pausing
// briefly between looks, until the thing holds or a deadline of minutes passes. The deadline is for
// a run that has gone wrong: a passing run never comes near it, even on two loaded cores.
// Any thread.
namespace sonnarius::fixtures {

// Every wait's deadline unless a test needs a longer one.
inline constexpr std::chrono::minutes kPatience{5};
// The pause between two looks: short beside what any test waits for, long enough not to take a core.
inline constexpr std::chrono::milliseconds kPollPause{10};

// The end of a wait, for a look that cannot wait itself (a timer's callback inside a dialog's own
// loop, which gives up at the end) and for a stretch of work that runs at least so long.
class Deadline {
public:
    explicit Deadline(std::chrono::steady_clock::duration patience = kPatience)
        : end_(std::chrono::steady_clock::now() + patience) {}
    bool passed() const { return std::chrono::steady_clock::now() >= end_; }

private:
    std::chrono::steady_clock::time_point end_;
};

// The pause between two looks, for a clock of a test's own whose time stands still until what the
// test waits for has happened (its sleep is one look of the poll helper's).
inline void pauseBetweenLooks() { std::this_thread::sleep_for(kPollPause); }

// Waits out the one patience: the wait of a watchdog that steps in only where a run has gone wrong
// (a passing run has long ended by then).
inline void waitOutPatience() { std::this_thread::sleep_for(kPatience); }

// Looks at `done` until it returns true (true) or `patience` has passed (false). `done` runs once per
// look, the first at once, so it may take or reap what it finds, or try again what it waits for.
template <typename Done>
bool pollUntil(Done&& done, std::chrono::steady_clock::duration patience = kPatience,
               std::chrono::steady_clock::duration pause = kPollPause) {
    const Deadline deadline(patience);
    for (;;) {
        if (done()) return true;
        if (deadline.passed()) return false;
        std::this_thread::sleep_for(pause);
    }
}

}  // namespace sonnarius::fixtures
