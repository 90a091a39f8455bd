#pragma once
#include <wx/string.h>

#include <string>

#include "gui/window_text.h"

// Texts of the table and the probe at the toolkit's boundary, as every window of both programs
// shows them (gui/window_text.h): UTF-8 inside, line breaks as the toolkit writes them, a byte that
// is not UTF-8 as U+FFFD, a number bound to its unit. Main thread.
namespace sonnarius::app {

inline wxString widgetText(const std::string& utf8) { return gui::windowText(utf8); }

// A name that must come back as it was: a path offered to a file dialog, a field the person edits.
inline wxString widgetName(const std::string& utf8) { return gui::nameText(utf8); }

}  // namespace sonnarius::app
