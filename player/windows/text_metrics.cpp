/*
 * Measures text and breaks it into lines for layouts that must know their sizes beforehand.
 * metricsOf reads the figures from a real window, and the two line breakers work on those figures
 * alone through width, so they also run without a window on the fallback width. One breaker counts
 * the lines wrapped at blanks, the other inserts line feeds between whole fields.
 */
#include "player/windows/text_metrics.h"
#include "gui/window_text.h"

#include <wx/button.h>
#include <wx/choice.h>
#include <wx/window.h>

#include <algorithm>

namespace sonnarius::windows {

std::int32_t TextMetrics::width(std::string_view line) const {
    if (lineWidth) return lineWidth(line);
    std::int32_t characters = 0;
    for (const char c : line)
        if ((static_cast<unsigned char>(c) & 0xC0) != 0x80) ++characters;  // UTF-8 lead bytes
    // Counts characters, not bytes: "Größe" has seven bytes but five lead bytes, which makes 35
    // pixels.
    return 7 * characters;
}

std::int32_t wrappedLines(const TextMetrics& metrics, std::string_view text, std::int32_t width) {
    std::int32_t lines = 0;
    for (;;) {
        const std::size_t feed = text.find('\n');
        const std::string_view paragraph = text.substr(0, feed);
        // Greedy, word by word, as a static text wraps.
        ++lines;
        std::size_t lineStart = 0;
        for (std::size_t at = 0; at < paragraph.size();) {
            std::size_t end = paragraph.find(' ', at);
            if (end == std::string_view::npos) end = paragraph.size();
            // Measures the line from its start through this word. At 7 pixels a character and a
            // width of 70, "aaaa bbbb" takes 63 and fits, but adding " cccc" makes 98, so "cccc"
            // starts line two. A word at the line's start is not tested, so an overlong one adds
            // no empty line.
            if (at > lineStart && metrics.width(paragraph.substr(lineStart, end - lineStart)) > width) {
                ++lines;
                lineStart = at;
            }
            at = end + 1;
        }
        // The last paragraph has no feed. An empty text therefore counts as one line, and a
        // trailing feed adds one more.
        if (feed == std::string_view::npos) return lines;
        text.remove_prefix(feed + 1);
    }
}

std::string breakBetweenFields(const TextMetrics& metrics, std::string_view text, std::int32_t width,
                               std::string_view separator) {
    std::string out;
    for (;;) {
        const std::size_t feed = text.find('\n');
        std::string_view paragraph = text.substr(0, feed);
        std::string line;
        for (;;) {
            const std::size_t end = paragraph.find(separator);
            const std::string_view field = paragraph.substr(0, end);
            std::string joined = line.empty() ? std::string(field) : line + std::string(separator) + std::string(field);
            // The first field goes in unmeasured, so an overlong one still gets its line. At a
            // break the separator is dropped: neither line keeps it.
            if (line.empty() || metrics.width(joined) <= width) {
                line = std::move(joined);
            } else {
                out += line;
                out += '\n';
                line = std::string(field);
            }
            if (end == std::string_view::npos) break;
            // The separator must not be empty, as this step is what moves the loop past each
            // field.
            paragraph.remove_prefix(end + separator.size());
        }
        out += line;
        if (feed == std::string_view::npos) return out;
        out += '\n';
        text.remove_prefix(feed + 1);
    }
}

TextMetrics metricsOf(wxWindow& window) {
    TextMetrics metrics;
    metrics.lineHeight = window.GetCharHeight();
    // The measure keeps a pointer to the window, so the returned metrics must not be used for
    // widths after the window is gone.
    wxWindow* target = &window;
    metrics.lineWidth = [target](std::string_view line) {
        return static_cast<std::int32_t>(target->GetTextExtent(gui::windowText(line)).GetWidth());
    };
    const wxString probeLabel = "Probe";
    auto* probe = new wxButton(&window, wxID_ANY, probeLabel);
    probe->Hide();
    // The padding is the button's best width less its label's, held at 0 or more.
    metrics.buttonPadding =
        std::max(0, probe->GetBestSize().GetWidth() - probe->GetTextExtent(probeLabel).GetWidth());
    probe->Destroy();
    // A drop-down list as high as the toolkit draws one in the font (its height, not its text's,
    // clipped the temperament's list under a large font). Measured with an entry: an empty one is lower.
    const wxString entry = "Jg";
    auto* choice = new wxChoice(&window, wxID_ANY, wxDefaultPosition, wxDefaultSize, 1, &entry);
    metrics.choiceHeight = choice->GetBestSize().GetHeight();
    choice->Destroy();
    return metrics;
}

}  // namespace sonnarius::windows
