#pragma once
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

class wxWindow;

// How text comes out in a window's font, for the layouts whose sizes must hold their texts: the
// layouts stay pure functions of these figures, and the windows measure them once in their font.
namespace sonnarius::windows {

struct TextMetrics {
    std::int32_t lineHeight = 17;  // one line of a static text
    std::int32_t buttonPadding = 24;  // what a push button adds around its label's width
    // The height the toolkit draws a drop-down list at in the font (0: unknown, a line and its padding).
    std::int32_t choiceHeight = 0;
    // The width of one line of UTF-8 text in pixels; unset: 7 pixels a character.
    std::function<std::int32_t(std::string_view)> lineWidth;

    std::int32_t width(std::string_view line) const;
    // The width a push button needs for the label.
    std::int32_t buttonWidth(std::string_view label) const { return width(label) + buttonPadding; }
};

// The lines a text takes in a static text `width` pixels wide: broken at blanks as the toolkit
// wraps, a word wider than the line standing on a line of its own. Line feeds start new lines.
std::int32_t wrappedLines(const TextMetrics& metrics, std::string_view text, std::int32_t width);

// A text of fields joined by `separator` (a status line's " | ") with its lines broken between
// fields only: as many whole fields on a line as fit `width`, so that no line parts a field's name
// from its value ("DSP:" at the end of one line, "0,5 %" at the start of the next). A field wider
// than a line stands on a line of its own (its label wraps it at its blanks). Line feeds in the text
// start new lines.
std::string breakBetweenFields(const TextMetrics& metrics, std::string_view text, std::int32_t width,
                               std::string_view separator);

// The figures of a window's own font (toolkit; main thread): its line height, a button's padding and
// the height of a drop-down list measured on probes made in it (so `window` is a panel or another
// container), and a measure of line widths that asks the window.
TextMetrics metricsOf(wxWindow& window);

}  // namespace sonnarius::windows
