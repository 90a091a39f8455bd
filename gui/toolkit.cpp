#include "gui/toolkit.h"

#include <wx/app.h>
#include <wx/init.h>
#include <wx/debug.h>
#include <wx/log.h>
#include <X11/Xlib.h>
#include <X11/X.h>

#include "gui/outside_destroy.h"

#include <cstdio>
#include <cstdlib>
#include <utility>

namespace sonnarius::gui {
namespace {

// The application object the toolkit needs; windows are made by the program after the start.
class ToolkitApp final : public wxApp {
public:
    bool OnInit() override { return true; }
    // An exception escaping an event handler ends the program with the toolkit's report.
    bool OnExceptionInMainLoop() override { throw; }
};

// A failed check inside the toolkit is reported on standard error; its default would open a dialog
// and wait for a person, which stalls automation and tests.
void reportAssertion(const wxString& file, int line, const wxString& function, const wxString& condition,
                     const wxString& message) {
    std::fprintf(stderr, "toolkit check failed: %s:%d %s: %s %s\n", file.utf8_str().data(), line,
                 function.utf8_str().data(), condition.utf8_str().data(), message.utf8_str().data());
}

// What the program does when the display goes; read on the main thread only.
std::function<void()>& displayLost() {
    static std::function<void()> lost;
    return lost;
}

// Replaces the toolkit's own handler, which ends the process at once and silently, so that the
// program can end its work first (a test's player and work folder). Never returns: the display
// library cannot go on after this call.
int onDisplayIoError(Display*) {
    if (displayLost()) displayLost()();
    std::_Exit(1);
}

using ErrorHandler = int (*)(Display*, XErrorEvent*);
ErrorHandler previousErrorHandler = nullptr;

// A window another program destroyed is gone on the server before the toolkit reads of it: what
// the toolkit still asks of it (paint it, map it, set its properties) fails with BadWindow or
// BadDrawable, and the toolkit's own handler ends the process at once for any error, before the
// program could end its window as it does. Such an error is about nothing left to act on, so it is
// let go; every other error goes on to the toolkit's handler as before.
int onDisplayError(Display* display, XErrorEvent* error) {
    if (error->error_code == BadWindow || error->error_code == BadDrawable ||
        destroyedFromOutside(error->resourceid))
        return 0;
    return previousErrorHandler != nullptr ? previousErrorHandler(display, error) : 0;
}

}  // namespace

bool Toolkit::displayNamed() {
    const char* x = std::getenv("DISPLAY");
    const char* wayland = std::getenv("WAYLAND_DISPLAY");
    return (x != nullptr && *x != '\0') || (wayland != nullptr && *wayland != '\0');
}

Toolkit::Toolkit(const std::string& programName) : programName_(programName) {
    if (!displayNamed()) {
        error_ = "no display: DISPLAY and WAYLAND_DISPLAY are not set";
        return;
    }
    wxSetAssertHandler(reportAssertion);
    argv_[0] = programName_.data();
    int argc = 1;
    wxApp::SetInstance(new ToolkitApp);
    if (!wxEntryStart(argc, argv_)) {
        error_ = std::string("the display ") + (std::getenv("DISPLAY") ? std::getenv("DISPLAY") : "") +
                 " cannot be opened";
        wxEntryCleanup();
        return;
    }
    // After the toolkit opened its display: its handler is the one the others go on to. A display
    // of another kind (Wayland) never calls it.
    previousErrorHandler = XSetErrorHandler(onDisplayError);
    // Toolkit diagnostics go to standard error, never into a message box of their own.
    delete wxLog::SetActiveTarget(new wxLogStderr);
    if (!wxTheApp->CallOnInit()) {
        error_ = "the toolkit refused to start";
        wxEntryCleanup();
        return;
    }
    started_ = true;
}

Toolkit::~Toolkit() {
    if (!started_) return;
    wxTheApp->OnExit();
    wxEntryCleanup();
}

int Toolkit::run() { return started_ ? wxTheApp->OnRun() : 1; }

void Toolkit::onDisplayLost(std::function<void()> lost) {
    if (!started_) return;
    displayLost() = std::move(lost);
    // Set now: the toolkit installs its own handler when it opens the display. A display of
    // another kind (Wayland) never calls it.
    XSetIOErrorHandler(onDisplayIoError);
}

}  // namespace sonnarius::gui
