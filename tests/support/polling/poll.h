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

// Looks at `done` until it returns true (true) or `patience` has passed (false). `done` runs once per
// look, the first at once, so it may take or reap what it finds.
template <typename Done>
bool pollUntil(Done&& done, std::chrono::steady_clock::duration patience = kPatience,
               std::chrono::steady_clock::duration pause = kPollPause) {
    const auto deadline = std::chrono::steady_clock::now() + patience;
    for (;;) {
        if (done()) return true;
        if (std::chrono::steady_clock::now() >= deadline) return false;
        std::this_thread::sleep_for(pause);
    }
}

}  // namespace sonnarius::fixtures
