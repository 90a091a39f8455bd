#pragma once
#include <wx/string.h>

#include <string>

#include "platform/text.h"

// Texts of the table and the probe at the toolkit's boundary: UTF-8 inside, the toolkit's string
// outside, line breaks as the toolkit writes them (a CR LF pair becomes one line feed). A byte
// that is not UTF-8 (a path of another encoding: a home folder "M\xfcller") shows as U+FFFD, never
// turns the whole text into nothing. Main thread.
namespace sonnarius::app {

inline wxString widgetText(const std::string& utf8) {
    std::string text;
    text.reserve(utf8.size());
    for (std::size_t i = 0; i < utf8.size(); ++i) {
        if (utf8[i] == '\r' && i + 1 < utf8.size() && utf8[i + 1] == '\n') continue;
        text += utf8[i];
    }
    return wxString(utf8ToWide(text));
}

}  // namespace sonnarius::app
