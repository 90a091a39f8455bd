#pragma once
#include <functional>
#include <string>

// The toolkit's life in a program of ours: started by the program's own main (so that a refused
// command line or a failed start keeps its exit code), running the event loop, and cleaned up when
// the object goes. One per process, made and destroyed on the main thread.
namespace sonnarius::gui {

class Toolkit {
public:
    // Starts the toolkit for `programName`; the program's own arguments are not handed to it, so
    // none of them is taken as a toolkit option. `started()` says whether a display could be opened.
    explicit Toolkit(const std::string& programName);
    ~Toolkit();
    Toolkit(const Toolkit&) = delete;
    Toolkit& operator=(const Toolkit&) = delete;

    bool started() const { return started_; }
    // Why the start failed ("no display: DISPLAY and WAYLAND_DISPLAY are not set", ...).
    const std::string& error() const { return error_; }

    // Runs the event loop until the last top-level window is gone; the loop's exit code.
    int run();

    // Main thread, once started: what to do when the connection to the X display breaks (its server
    // ended). The toolkit cannot go on and nothing may touch a window any more, so `lost` runs on the
    // main thread inside the display library and may only end work that needs no window (cancel and
    // join a thread, stop a child, remove files); the process then ends with exit code 1. Without
    // one, or with an empty one, the process ends at once with exit code 1.
    void onDisplayLost(std::function<void()> lost);

    // Whether the environment names a display at all (the toolkit cannot start without one).
    static bool displayNamed();

private:
    bool started_ = false;
    std::string error_;
    std::string programName_;
    char* argv_[2] = {nullptr, nullptr};
};

}  // namespace sonnarius::gui
