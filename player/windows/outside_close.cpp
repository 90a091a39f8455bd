#include "player/windows/outside_close.h"

#include <wx/toplevel.h>

#include "gui/outside_destroy.h"

namespace sonnarius::windows {

void closeWhenDestroyedFromOutside(wxTopLevelWindow& window) {
    // From the event loop, not inside the toolkit's signal: the close destroys the window.
    gui::watchOutsideDestroy(window, [&window] { window.CallAfter([&window] { window.Close(true); }); });
}

}  // namespace sonnarius::windows
