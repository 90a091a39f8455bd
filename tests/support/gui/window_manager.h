#pragma once
#include <sys/types.h>

#include <string>

#include "tests/support/polling/child_process.h"

// The window tests run as a desktop shows windows: under a window manager, which frames, places
// and sizes them. Each test program's main makes sure one manages its display (openbox, which
// scripts/install-deps.sh installs, unless one already does) before the first window opens.
namespace sonnarius::gui::testing {

class WindowManager {
public:
    // Starts openbox on the display DISPLAY names when no window manager manages it yet, and
    // waits (up to minutes, polling) until one does.
    WindowManager();
    // Ends the window manager it started, by its process id.
    ~WindowManager();
    WindowManager(const WindowManager&) = delete;
    WindowManager& operator=(const WindowManager&) = delete;

    // Why no window manager manages the display; empty when one does.
    const std::string& error() const { return error_; }

private:
    fixtures::ChildProcess process_;  // the openbox it started
    std::string error_;
};

// Holds the window manager this program started (stopped, as a loaded machine keeps it from
// running) from its making until letGo() or its end: what waits for the manager's answers must
// then wait for them. Holds nothing where the program started none.
class HeldWindowManager {
public:
    HeldWindowManager();
    ~HeldWindowManager() { letGo(); }
    HeldWindowManager(const HeldWindowManager&) = delete;
    HeldWindowManager& operator=(const HeldWindowManager&) = delete;

    bool held() const { return pid_ > 0; }
    void letGo();

private:
    pid_t pid_ = -1;
};

}  // namespace sonnarius::gui::testing
