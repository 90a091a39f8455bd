#include "tests/support/gui/event_loop.h"

#include <wx/app.h>
#include <wx/evtloop.h>
#include <wx/utils.h>

namespace sonnarius::gui::testing {

void runPendingEvents() {
    if (wxTheApp == nullptr) return;
    wxTheApp->ProcessPendingEvents();
    wxTheApp->Yield(true);
}

bool runEventsUntil(const std::function<bool()>& done, std::chrono::milliseconds limit) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    // Timers and posted tasks need a running loop to be dispatched: a temporary one serves.
    wxEventLoopBase* active = wxEventLoopBase::GetActive();
    wxEventLoop loop;
    if (active == nullptr) wxEventLoopBase::SetActive(&loop);
    bool ok = false;
    while (true) {
        runPendingEvents();
        if (done()) {
            ok = true;
            break;
        }
        if (std::chrono::steady_clock::now() >= deadline) break;
        wxMilliSleep(5);
    }
    if (active == nullptr) wxEventLoopBase::SetActive(nullptr);
    return ok;
}

}  // namespace sonnarius::gui::testing
