#pragma once
#include <wx/string.h>

#include <string>

// Texts of the table and the probe at the toolkit's boundary: UTF-8 inside, the toolkit's string
// outside, line breaks as the toolkit writes them (a CR LF pair becomes one line feed). Main thread.
namespace sonnarius::app {

inline wxString widgetText(const std::string& utf8) {
    std::string text;
    text.reserve(utf8.size());
    for (std::size_t i = 0; i < utf8.size(); ++i) {
        if (utf8[i] == '\r' && i + 1 < utf8.size() && utf8[i + 1] == '\n') continue;
        text += utf8[i];
    }
    return wxString::FromUTF8(text);
}

}  // namespace sonnarius::app
