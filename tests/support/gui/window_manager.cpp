#include "tests/support/gui/window_manager.h"

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/prctl.h>
#include <unistd.h>

#include <chrono>
#include <memory>
#include <thread>

namespace sonnarius::gui::testing {
namespace {

using DisplayHandle = std::unique_ptr<Display, int (*)(Display*)>;

// The window a window manager names on the root window and on itself (the EWMH check).
Window supportingWindow(Display* display, Window window) {
    const Atom check = XInternAtom(display, "_NET_SUPPORTING_WM_CHECK", False);
    Atom type = 0;
    int format = 0;
    unsigned long count = 0, after = 0;
    unsigned char* data = nullptr;
    if (XGetWindowProperty(display, window, check, 0, 1, False, XA_WINDOW, &type, &format, &count, &after, &data) !=
            Success ||
        data == nullptr)
        return 0;
    const Window named = count == 1 && format == 32 ? *reinterpret_cast<Window*>(data) : 0;
    XFree(data);
    return named;
}

// Whether a window manager manages the display: the root names a window that names itself.
bool managed(Display* display) {
    // A check window of a window manager that has gone raises an error: it counts as none.
    XSync(display, False);
    const auto old = XSetErrorHandler([](Display*, XErrorEvent*) { return 0; });
    const Window named = supportingWindow(display, DefaultRootWindow(display));
    const bool yes = named != 0 && supportingWindow(display, named) == named;
    XSync(display, False);
    XSetErrorHandler(old);
    return yes;
}

// The window manager this program started and has not ended.
pid_t started = -1;

}  // namespace

WindowManager::WindowManager() {
    const DisplayHandle display(XOpenDisplay(nullptr), XCloseDisplay);
    if (!display) {
        error_ = "cannot open the display DISPLAY names";
        return;
    }
    if (managed(display.get())) return;
    const pid_t pid = ::fork();
    if (pid == 0) {
        // It ends with the test program however that ends; its chatter is not the tests'.
        ::prctl(PR_SET_PDEATHSIG, SIGTERM);
        const int quiet = ::open("/dev/null", O_WRONLY);
        ::dup2(quiet, STDOUT_FILENO);
        ::dup2(quiet, STDERR_FILENO);
        ::execlp("openbox", "openbox", static_cast<char*>(nullptr));
        ::_exit(127);
    }
    if (pid < 0) {
        error_ = "cannot start openbox";
        return;
    }
    process_ = fixtures::ChildProcess(pid);
    // Polled until it manages the display; a start on a loaded machine may take long.
    if (!process_.pollWhileRunning([&] { return managed(display.get()); }, std::chrono::minutes(2))) {
        if (!process_.running()) {
            process_ = fixtures::ChildProcess();
            error_ = "openbox ended at its start (scripts/install-deps.sh installs it)";
        } else {
            error_ = "openbox did not manage the display within two minutes";
        }
        return;
    }
    started = pid;
}

// One that does not end at SIGTERM within the common patience is killed.
WindowManager::~WindowManager() {
    if (!process_.started()) return;
    started = -1;
    process_.stop(SIGTERM);
}

HeldWindowManager::HeldWindowManager() {
    if (started > 0 && ::kill(started, SIGSTOP) == 0) pid_ = started;
}

void HeldWindowManager::letGo() {
    if (pid_ > 0) ::kill(pid_, SIGCONT);
    pid_ = -1;
}

}  // namespace sonnarius::gui::testing
