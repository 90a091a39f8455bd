#pragma once
#include <dlfcn.h>

// A call of the desktop library (GTK, GDK), which the toolkit loaded: its headers are not part of the
// build, so a test reaches the few calls it needs by name. nullptr where the library has none.
// Looking calls up by name is kept to tests/support/gui/ (scripts/check-symbols.py).
namespace sonnarius::gui::testing {

template <typename Call>
Call desktopCall(const char* name) {
    return reinterpret_cast<Call>(::dlsym(RTLD_DEFAULT, name));
}

}  // namespace sonnarius::gui::testing
