#include "gui/toolkit.h"

#include <wx/app.h>
#include <wx/init.h>
#include <wx/debug.h>
#include <wx/log.h>
#include <wx/translation.h>
#include <wx/utils.h>
#include <X11/Xlib.h>
#include <X11/X.h>

#include <dlfcn.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <utility>

#include "gui/outside_destroy.h"
#include "gui/screen_fit.h"
#include "platform/ending_at_once.h"
#include "platform/library_wait.h"
#include "platform/standard_output.h"
#include "platform/termination_signals.h"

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

// What the program does when the display goes, and its name for the words on standard output's
// failure; read on the main thread only.
std::function<int()>& displayLost() {
    static std::function<int()> lost;
    return lost;
}
std::string& programOfDisplay() {
    static std::string name;
    return name;
}

// Replaces the toolkit's own handler, which ends the process at once and silently, so that the
// program runs its own ending first (its summary, a take under its name, what a close stores).
// Never returns: the display library cannot go on after this call.
int onDisplayIoError(Display*) {
    static bool ending = false;
    // Lost again by the ending itself: what it could not finish is whole where it grows.
    if (ending) platform::endProcessAtOnce({});
    ending = true;
    platform::markProgramEnding();
    int code = 1;
    if (displayLost()) code = displayLost()();
    else std::fprintf(stderr, "%s: the connection to the display was lost\n", programOfDisplay().c_str());
    code = platform::finishStandardOutput(programOfDisplay().c_str(), code);
    std::fflush(stderr);
    std::_Exit(code);
}

using ErrorHandler = int (*)(Display*, XErrorEvent*);
using SetErrorHandler = ErrorHandler (*)(ErrorHandler);

// The display library's own setter, under the one this file defines for the program.
SetErrorHandler libraryErrorHandlerSetter() {
    static const auto call = reinterpret_cast<SetErrorHandler>(::dlsym(RTLD_NEXT, "XSetErrorHandler"));
    return call;
}

// Main thread: the display library calls its handler there, and the toolkit sets it there.
bool ownErrorHandlerIn = false;
// The handler the toolkit set last, which ours hands every other error to; the library's default
// when the toolkit asks for that.
ErrorHandler othersErrorHandler = nullptr;
ErrorHandler libraryDefaultErrorHandler = nullptr;
// The render extension's "no such picture" error on this display (0: none).
int renderBadPicture = 0;

// A window another program destroyed is gone on the server before the toolkit reads of it: what
// the toolkit still asks of it (paint it, map it, set its properties) fails with BadWindow or
// BadDrawable, and what it makes on it (a pixmap, a graphics context, a picture to render into) is
// never made, so using that fails in turn with "no such pixmap / context / picture". The toolkit's
// own handler ended the process at once on any such error, before the program could end its
// window as it does. An error saying its resource does not exist is about nothing left to act on,
// so it is let go; every other error goes on to the toolkit's handler as before.
int onDisplayError(Display* display, XErrorEvent* error) {
    const int code = error->error_code;
    const bool noSuchResource = code == BadWindow || code == BadDrawable || code == BadPixmap || code == BadGC ||
                                (renderBadPicture != 0 && code == renderBadPicture);
    if (noSuchResource || destroyedFromOutside(error->resourceid)) return 0;
    return othersErrorHandler != nullptr ? othersErrorHandler(display, error) : 0;
}

// After the toolkit opened its display, so that its handler is the one the others go on to.
void letGoneWindowsErrorsGo() {
    const wxDisplayInfo info = wxGetDisplayInfo();
    const SetErrorHandler set = libraryErrorHandlerSetter();
    if (info.type != wxDisplayX11 || info.dpy == nullptr || set == nullptr) return;  // Wayland never calls it
    auto* display = static_cast<Display*>(info.dpy);
    int opcode = 0, firstEvent = 0, firstError = 0;
    // Its errors in order from the first: BadPictFormat, BadPicture, ...
    if (XQueryExtension(display, "RENDER", &opcode, &firstEvent, &firstError) != 0) renderBadPicture = firstError + 1;
    othersErrorHandler = set(nullptr);  // what was in place; the library's default is in place now
    libraryDefaultErrorHandler = set(onDisplayError);
    ownErrorHandlerIn = true;
}

}  // namespace

bool Toolkit::displayNamed() {
    const char* x = std::getenv("DISPLAY");
    const char* wayland = std::getenv("WAYLAND_DISPLAY");
    return (x != nullptr && *x != '\0') || (wayland != nullptr && *wayland != '\0');
}

Toolkit::Toolkit(const std::string& programName, WindowLanguage language) : programName_(programName) {
    if (!displayNamed()) {
        error_ = "no display: DISPLAY and WAYLAND_DISPLAY are not set";
        return;
    }
    prepareToolkitLanguage(language);
    wxSetAssertHandler(reportAssertion);
    argv_[0] = programName_.data();
    int argc = 1;
    wxApp::SetInstance(new ToolkitApp);
    bool entered = false;
    {
        // The display's server may take the connection and never answer it (a stopped X server).
        const char* x = std::getenv("DISPLAY");
        const char* display = x != nullptr && *x != '\0' ? x : std::getenv("WAYLAND_DISPLAY");
        const platform::LibraryWait wait(platform::displayWait(display != nullptr ? display : ""));
        entered = wxEntryStart(argc, argv_);
    }
    if (!entered) {
        error_ = std::string("the display ") + (std::getenv("DISPLAY") ? std::getenv("DISPLAY") : "") +
                 " cannot be opened";
        wxEntryCleanup();
        return;
    }
    letGoneWindowsErrorsGo();
    // Before any window is made: every one shown from now on lies inside the screen.
    if (!fitTopLevelsToTheirScreens())
        std::fprintf(stderr, "%s: windows are not fitted to the screen (the toolkit is not on GTK 3)\n",
                     programName_.c_str());
    loadToolkitCatalogue(language);
    // In place of the toolkit's own, which it set as it opened the display. A display of another
    // kind (Wayland) never calls it.
    XSetIOErrorHandler(onDisplayIoError);
    // Toolkit diagnostics go to standard error, never into a message box of their own.
    delete wxLog::SetActiveTarget(new wxLogStderr);
    if (!wxTheApp->CallOnInit()) {
        error_ = "the toolkit refused to start";
        wxEntryCleanup();
        return;
    }
    started_ = true;
    running_ = true;
    programOfDisplay() = programName_;
}

Toolkit::~Toolkit() {
    if (!started_) return;
    running_ = false;
    displayLost() = nullptr;
    wxTheApp->OnExit();
    wxTranslations::Set(nullptr);
    wxEntryCleanup();
}

int Toolkit::run() { return started_ ? wxTheApp->OnRun() : 1; }

bool Toolkit::running_ = false;

void Toolkit::onDisplayLost(std::function<int()> lost) {
    if (running_) displayLost() = std::move(lost);
}

}  // namespace sonnarius::gui

// The toolkit puts its own handler in place for a moment around each request whose error it
// expects, and that handler ends the process at once at any other error: one about a gone window
// that arrives just then too. This definition takes the program's calls in place of the display
// library's (the program exports it): once ours is in place it stays, and what is asked for becomes
// the handler ours hands the other errors to, as the toolkit meant.
extern "C" XErrorHandler XSetErrorHandler(XErrorHandler handler) {
    using namespace sonnarius::gui;
    if (!ownErrorHandlerIn) {
        const SetErrorHandler set = libraryErrorHandlerSetter();
        return set != nullptr ? set(handler) : nullptr;
    }
    const ErrorHandler previous = othersErrorHandler;
    othersErrorHandler = handler != nullptr ? handler : libraryDefaultErrorHandler;
    return previous;
}
