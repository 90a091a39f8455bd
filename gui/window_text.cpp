/*
 * Carries UTF-8 text over to the toolkit's strings: windowText binds the units first and then
 * shares nameText's conversion, so both treat line ends and bad bytes alike.
 */
#include "gui/window_text.h"

#include <wx/dc.h>

#include <string>

#include "common/shown_text.h"
#include "platform/text.h"

namespace sonnarius::gui {

wxString nameText(std::string_view utf8) {
    std::string text;
    text.reserve(utf8.size());
    for (std::size_t i = 0; i < utf8.size(); ++i) {
        // Only a CR directly before a LF is dropped: "a\r\nb" becomes "a\nb", while a lone or
        // final CR stays.
        if (utf8[i] == '\r' && i + 1 < utf8.size() && utf8[i + 1] == '\n') continue;
        text += utf8[i];
    }
    return wxString(utf8ToWide(text));
}

wxString windowText(std::string_view utf8) { return nameText(boundUnits(utf8)); }

wxString ellipsized(const wxString& text, const wxDC& dc, int width) {
    const std::string cut = cutToWidth(text.utf8_string(), width, [&dc](const std::string& part) {
        return dc.GetTextExtent(wxString::FromUTF8(part.data(), part.size())).GetWidth();
    });
    return wxString::FromUTF8(cut.data(), cut.size());
}

}  // namespace sonnarius::gui
