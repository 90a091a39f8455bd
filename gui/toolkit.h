#pragma once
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

    // Whether the environment names a display at all (the toolkit cannot start without one).
    static bool displayNamed();

private:
    bool started_ = false;
    std::string error_;
    std::string programName_;
    char* argv_[2] = {nullptr, nullptr};
};

}  // namespace sonnarius::gui
