#pragma once
#include <functional>

// How a worker thread reaches a window: it posts a task that the window's thread runs later.
// Posting never waits for the window. Toolkit-free, so worker code posts without the toolkit's
// headers; event_poster.h posts into a window, tests queue the tasks and run them when they choose.
namespace sonnarius::gui {

class Poster {
public:
    virtual ~Poster() = default;
    // Any thread. The task runs on the window's thread, after the current event.
    virtual void post(std::function<void()> task) = 0;
};

}  // namespace sonnarius::gui
