#pragma once
#include <chrono>
#include <functional>

// Driving the toolkit's event loop from a test on the main thread: runs what is pending (posted
// tasks, paints, timers that are due) until a condition holds or a deadline passes.
namespace sonnarius::gui::testing {

// Runs every pending event once.
void runPendingEvents();

// Runs events until `done()` is true; false when `limit` passed first.
bool runEventsUntil(const std::function<bool()>& done, std::chrono::milliseconds limit);

}  // namespace sonnarius::gui::testing
