/*
 * Checks a window's controls and returns each fault as a readable line; an empty result means none
 * was found. Every control is tested for its area, its place within the reach and the fit of its
 * text, then against the controls after it for overlap, so one control can appear in several
 * faults. fixedFont supplies metrics simple enough to work out the expected widths by hand.
 */
#include "tests/support/windows/layout_faults.h"

#include <string_view>

namespace sonnarius::windows::testing {
namespace {

using Kind = WindowControl::Kind;

// What a check box's or radio button's indicator and its gap take beside the label.
constexpr std::int32_t kIndicator = 24;
// What an owner-drawn button's edge takes on either side of its label.
constexpr std::int32_t kToggleMargin = 8;

// The table is indexed by the number of the kind, so its order and length must follow
// WindowControl::Kind. An empty label and an id of 0 are left out: a label "Volume" with id 7
// reads label "Volume" [7] at (10, 20, 100 x 17).
std::string nameOf(const WindowControl& c) {
    static constexpr const char* kinds[] = {"label",  "button", "owner-drawn button", "check box",   "radio button", "slider",
                                            "field",  "choice", "list",               "position",    "status line",  "area"};
    std::string name = kinds[static_cast<int>(c.kind)];
    if (!c.label.empty()) name += " \"" + c.label + "\"";
    if (c.id != 0) name += " [" + std::to_string(c.id) + "]";
    const WindowRect& r = c.rect;
    return name + " at (" + std::to_string(r.left) + ", " + std::to_string(r.top) + ", " + std::to_string(r.width()) +
           " x " + std::to_string(r.height()) + ")";
}

// Why the control's text does not fit its box, or empty.
std::string cutText(const WindowControl& c, const TextMetrics& m) {
    const std::int32_t w = c.rect.width(), h = c.rect.height();
    switch (c.kind) {
        case Kind::Label:
            if (c.label.empty()) return {};
            // Tested before the line count because wrapping cannot help a single word that is too
            // wide. After that the height decides: 3 lines of 17 need a box of at least 51.
            if (widestWord(m, c.label) > w) return "a word is wider than the box";
            if (wrappedLines(m, c.label, w) * m.lineHeight > h) return "its lines are taller than the box";
            return {};
        case Kind::Button:
            if (m.buttonWidth(c.label) > w) return "the label is wider than the button";
            if (m.lineHeight > h) return "the label is taller than the button";
            return {};
        case Kind::Toggle:
            if (m.width(c.label) + kToggleMargin > w) return "the label is wider than the button";
            if (m.lineHeight > h) return "the label is taller than the button";
            return {};
        case Kind::CheckBox:
        case Kind::Radio:
            // A label 60 wide needs a box of at least 60 + 24 = 84.
            if (m.width(c.label) + kIndicator > w) return "the label is wider than the box beside the indicator";
            if (m.lineHeight > h) return "the label is taller than the box";
            return {};
        case Kind::Choice:
            if (m.choiceHeight > h) return "the drop-down list is lower than the toolkit draws it in the font";
            return {};
        case Kind::Field:
            // With a line height of 17 the field must be at least 29 high.
            if (m.lineHeight + 12 > h) return "the field is lower than the toolkit draws it in the font";
            return {};
        case Kind::Position:
            if (m.width(c.label) > w) return "the text is wider than the box";
            // A position text must fit in both directions; a status line shares only the height
            // test, so its width is not reported.
            [[fallthrough]];
        case Kind::Status:
            if (m.lineHeight > h) return "a line is taller than the box";
            return {};
        // The remaining kinds have no text check, but layoutFaults still tests their area, place
        // and overlaps.
        default:
            return {};
    }
}

}  // namespace

std::vector<std::string> layoutFaults(const std::vector<WindowControl>& controls, WindowSize reach,
                                      const TextMetrics& metrics) {
    std::vector<std::string> faults;
    const WindowRect area = WindowRect::at(0, 0, reach.width, reach.height);
    for (std::size_t i = 0; i < controls.size(); ++i) {
        const WindowControl& c = controls[i];
        if (c.rect.width() <= 0 || c.rect.height() <= 0) faults.push_back(nameOf(c) + " has no area");
        if (!area.holds(c.rect))
            faults.push_back(nameOf(c) + " lies outside the " + std::to_string(reach.width) + " x " +
                             std::to_string(reach.height) + " the window reaches");
        if (const std::string cut = cutText(c, metrics); !cut.empty()) faults.push_back(nameOf(c) + ": " + cut);
        // Starting at i + 1 reports each pair once and never compares a control with itself: 3
        // controls give 3 comparisons.
        for (std::size_t j = i + 1; j < controls.size(); ++j)
            if (c.rect.overlaps(controls[j].rect)) faults.push_back(nameOf(c) + " overlaps " + nameOf(controls[j]));
    }
    return faults;
}

TextMetrics fixedFont(std::int32_t advance, std::int32_t lineHeight, std::int32_t padding) {
    TextMetrics m;
    m.lineHeight = lineHeight;
    m.buttonPadding = padding;
    // advance is captured by value because the function outlives this call inside the returned
    // metrics.
    m.lineWidth = [advance](std::string_view text) {
        std::int32_t n = 0;
        // Counts UTF-8 characters and not bytes by skipping continuation bytes, those of the form
        // 10xxxxxx. "für" has 4 bytes but counts 3, so it is 21 wide at an advance of 7.
        for (const char c : text) n += (static_cast<unsigned char>(c) & 0xC0) != 0x80 ? 1 : 0;
        return advance * n;
    };
    return m;
}

}  // namespace sonnarius::windows::testing
