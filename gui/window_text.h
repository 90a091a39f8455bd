#pragma once
#include <wx/string.h>

#include <string_view>

class wxDC;

// The texts of both programs at the toolkit's boundary: UTF-8 inside, the toolkit's string outside.
// Every text a window, box or dialog of ours shows is made here (scripts/check-layers.py refuses the
// toolkit's own conversion and its three-dot cut elsewhere), so that a new one cannot miss the
// windows' marks (common/shown_text.h). Main thread.
namespace sonnarius::gui {

// A text as a window shows it: a CR LF pair one line feed, as the toolkit writes lines; a byte that
// is not UTF-8 (a path of another encoding: a home folder "M\xfcller") shown as U+FFFD instead of
// the whole text going; and each number bound to its unit (boundUnits), so that a line that wraps
// never parts "20 ms" or "80 %".
wxString windowText(std::string_view utf8);

// A name that must come back as it was given: a path a file dialog offers, a field's value the
// person edits. Converted as windowText does, but nothing bound.
wxString nameText(std::string_view utf8);

// `text` cut to `width` as `dc` draws it, with "…" at its end (the toolkit's own cut writes three
// dots); `text` itself where it fits.
wxString ellipsized(const wxString& text, const wxDC& dc, int width);

}  // namespace sonnarius::gui
