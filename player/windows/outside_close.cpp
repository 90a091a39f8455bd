#include "player/windows/outside_close.h"

#include <wx/toplevel.h>

#include "gui/outside_destroy.h"

namespace sonnarius::windows {

void closeWhenDestroyedFromOutside(wxTopLevelWindow& window) {
    // At once: until it goes, nothing may measure or draw on the display window that is gone.
    gui::watchOutsideDestroy(window, [&window] { window.Close(true); });
}

}  // namespace sonnarius::windows
