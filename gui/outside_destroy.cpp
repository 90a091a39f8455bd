#include "gui/outside_destroy.h"

#include <dlfcn.h>

#include <wx/toplevel.h>

#include <algorithm>
#include <memory>
#include <utility>
#include <vector>

namespace sonnarius::gui {
namespace {

// The signal is connected through GObject's own call: the toolkit has loaded it, and its headers
// are not part of the build, so the call is looked up by name.
using Callback = void (*)();
using ClosureNotify = void (*)(void* data, void* closure);
using ConnectData = unsigned long (*)(void* instance, const char* signal, Callback handler, void* data,
                                      ClosureNotify destroyData, int flags);

ConnectData connectData() {
    static const auto call = reinterpret_cast<ConnectData>(::dlsym(RTLD_DEFAULT, "g_signal_connect_data"));
    return call;
}

using WindowId = unsigned long (*)(void* gdkWindow);

WindowId windowId() {
    static const auto call = reinterpret_cast<WindowId>(::dlsym(RTLD_DEFAULT, "gdk_x11_window_get_xid"));
    return call;
}

// The head of the toolkit's event (type, then its display window), as its header lays it out.
struct EventHead {
    int type;
    void* window;
};

// The display window ids of the watched windows destroyed from outside; main thread (the event
// loop and the display's error handler both run there).
std::vector<unsigned long>& goneIds() {
    static std::vector<unsigned long> ids;
    return ids;
}

// "destroy-event": the toplevel's display window was destroyed by someone else. True stops the
// toolkit's default, which would destroy the widget (and every child) at once.
int onDestroyEvent(void* /*widget*/, void* event, void* data) {
    const WindowId id = windowId();
    if (id != nullptr && event != nullptr && static_cast<const EventHead*>(event)->window != nullptr)
        goneIds().push_back(id(static_cast<const EventHead*>(event)->window));
    auto& gone = *static_cast<std::function<void()>*>(data);
    if (gone) gone();
    return 1;
}

void freeHandler(void* data, void* /*closure*/) { delete static_cast<std::function<void()>*>(data); }

}  // namespace

bool watchOutsideDestroy(wxTopLevelWindow& window, std::function<void()> gone) {
    const ConnectData connect = connectData();
    void* widget = window.GetHandle();
    if (connect == nullptr || widget == nullptr) return false;
    auto handler = std::make_unique<std::function<void()>>(std::move(gone));
    const unsigned long id = connect(widget, "destroy-event", reinterpret_cast<Callback>(&onDestroyEvent),
                                     handler.get(), &freeHandler, 0);
    if (id == 0) return false;
    handler.release();  // the widget's signal owns it now and frees it with the widget
    return true;
}

bool destroyedFromOutside(unsigned long id) {
    const std::vector<unsigned long>& ids = goneIds();
    return id != 0 && std::find(ids.begin(), ids.end(), id) != ids.end();
}

}  // namespace sonnarius::gui
