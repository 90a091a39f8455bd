#pragma once
#include <functional>
#include <string>
#include <utility>

#include "gui/window_language.h"

// The toolkit's life in a program of ours: started by the program's own main (so that a refused
// command line or a failed start keeps its exit code), running the event loop, and cleaned up when
// the object goes. One per process, made and destroyed on the main thread.
namespace sonnarius::gui {

class Toolkit {
public:
    // Starts the toolkit for `programName`, its own words (stock buttons, file dialogs) in the
    // language of the program's windows (prepareToolkitLanguage, loadToolkitCatalogue); the
    // program's own arguments are not handed to it, so none of them is taken as a toolkit option.
    // `started()` says whether a display could be opened.
    Toolkit(const std::string& programName, WindowLanguage language);
    ~Toolkit();
    Toolkit(const Toolkit&) = delete;
    Toolkit& operator=(const Toolkit&) = delete;

    bool started() const { return started_; }
    // Why the start failed ("no display: DISPLAY and WAYLAND_DISPLAY are not set", ...).
    const std::string& error() const { return error_; }

    // Runs the event loop until the last top-level window is gone; the loop's exit code.
    int run();

    // Main thread, once started: the program's ending when the connection to the X display breaks
    // (its server ended, or another program had the server close it: `xdotool windowkill`, `xkill`,
    // a window manager's "force quit"). The toolkit cannot go on and nothing may touch a window any
    // more, so `lost` runs on the main thread inside the display library, with the program marked
    // as ending (platform::markProgramEnding), and may only do what needs no window (store what a
    // close stores, end and join threads, stop a child, finish and remove files, print); it returns
    // the exit code. Standard output is then finished as at the end of main
    // (platform::finishStandardOutput) and the process ends with that code, without running exit
    // handlers (the toolkit's would touch the display). Without one, or with an empty one, the
    // program says "<program>: the connection to the display was lost" on standard error and the
    // exit code is 1. A display lost again inside `lost` ends the process at once with exit code 1.
    // Nothing happens unless the program's one Toolkit runs.
    static void onDisplayLost(std::function<int()> lost);

    // Whether the environment names a display at all (the toolkit cannot start without one).
    static bool displayNamed();

private:
    static bool running_;  // started and not yet cleaned up
    bool started_ = false;
    std::string error_;
    std::string programName_;
    char* argv_[2] = {nullptr, nullptr};
};

// Toolkit::onDisplayLost(lost) for the object's lifetime (a loop that ends by an exception too);
// an empty one after it. Main thread.
class EndingOnLostDisplay {
public:
    explicit EndingOnLostDisplay(std::function<int()> lost) { Toolkit::onDisplayLost(std::move(lost)); }
    ~EndingOnLostDisplay() { Toolkit::onDisplayLost({}); }
    EndingOnLostDisplay(const EndingOnLostDisplay&) = delete;
    EndingOnLostDisplay& operator=(const EndingOnLostDisplay&) = delete;
};

}  // namespace sonnarius::gui
