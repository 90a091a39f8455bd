/*
 * Lays out the setter's panel and gives its button ids their meaning. setterPanelLayout hands out
 * the ids, setterButtonAction turns an id back into an action with its value and manual, and
 * setterButtonLit builds on that decoding, so a change to the numbering has to reach both the
 * layout and the decoder. The layout runs from top to bottom, each row's position following from
 * the one above and from sizes measured in the window's font. Nothing is kept between calls.
 */
#include "player/windows/setter_panel.h"

#include <algorithm>
#include <array>

#include "player/base/window_words.h"

namespace sonnarius::windows {
namespace {

constexpr std::int32_t kTop = 38;
constexpr std::int32_t kRowStep = 41;
// Also bounds which general ids setterButtonAction accepts, so drawing and decoding change
// together.
constexpr std::int32_t kMaxButtonsPerRow = 10;
constexpr std::array<const char*, 7> kStepLabels = {"<<<", "<<", "<", "0", ">", ">>", ">>>"};
// Runs parallel to kStepLabels: the button at index i has the id kSetterFirstStepId + i, shows
// label i and posts delta i. Both arrays need the same length and order.
constexpr std::array<std::int32_t, 7> kStepDeltas = {-100, -10, -1, 0, 1, 10, 100};

void addLabel(SetterPanel& panel, const std::string& text, WindowRect rect) {
    panel.controls.push_back({WindowControl::Kind::Label, 0, text, rect});
}

void addButton(SetterPanel& panel, int id, const std::string& text, WindowRect rect) {
    panel.controls.push_back({WindowControl::Kind::Toggle, id, text, rect});
}

// The panel's sizes in the window's font: the given ones for the font they were made for, larger
// where its texts need more.
struct SetterSizes {
    std::int32_t piston = 31, step = 34, label = 22, status = 28;
    std::int32_t labelWidth = 104;  // the manuals' names, "Generals" and "Endziffer"
    std::int32_t pistonWidth = 56, digitWidth = 48, stepWidth = 68;
    // Each size is the larger of its given value and what the font needs. A line height of 17
    // still gives the given heights 31, 34, 22 and 28; at 20 they become 34, 37, 25 and 31.
    // labelWidth and stepWidth grow from their initial values, which therefore serve as their
    // minimum.
    SetterSizes(const TextMetrics& m, const std::vector<SetterManual>& rows) {
        // Guards against metrics without a line height.
        const std::int32_t line = std::max(m.lineHeight, 1);
        piston = std::max(31, line + 14);
        step = std::max(34, line + 17);
        label = std::max(22, line + 5);
        status = std::max(28, line + 11);
        for (const SetterManual& r : rows) labelWidth = std::max(labelWidth, m.width(r.name) + 4);
        labelWidth = std::max({labelWidth, m.width(kSetterGeneralsLabel) + 4, m.width(kSetterDigitLabel) + 4});
        pistonWidth = std::max(56, m.width("10") + 16);
        digitWidth = std::max(48, m.width("10") + 16);
        // Inside this loop `label` is the button's text and hides the height of the same name.
        for (const char* label : kStepLabels) stepWidth = std::max(stepWidth, m.width(label) + 16);
    }
    // Leaves at least 10 pixels between rows: a piston of 31 gives the given step 41, one of 34
    // gives 44.
    std::int32_t rowStep() const { return std::max(kRowStep, piston + 10); }
};

// Pistons 1..min(count, 10) of one row at y, from x.
void addPistonRow(SetterPanel& panel, int baseId, std::int32_t count, std::int32_t x, std::int32_t y,
                  const SetterSizes& sizes) {
    // A negative count gives no buttons. Numbering starts at 1, so the base id itself stays
    // unused.
    const std::int32_t shown = std::clamp(count, 0, kMaxButtonsPerRow);
    for (std::int32_t i = 1; i <= shown; ++i)
        addButton(panel, baseId + i, std::to_string(i),
                  WindowRect::at(x + (sizes.pistonWidth + 5) * (i - 1), y, sizes.pistonWidth, sizes.piston));
}

}  // namespace

SetterPanel setterPanelLayout(const std::vector<SetterManual>& manuals, std::int32_t divisionalsPerManual,
                              std::int32_t generals, const TextMetrics& metrics) {
    SetterPanel panel;
    std::vector<SetterManual> rows;
    // Ids outside this range would leave the divisional id block and the 128 entries of
    // SetterLights::litDivisional. They are dropped before measuring, so their names do not widen
    // the label column.
    for (const SetterManual& m : manuals)
        if (m.id >= 0 && m.id <= 127) rows.push_back(m);
    // Stable, so manuals with equal ids keep the order in which they were given.
    std::stable_sort(rows.begin(), rows.end(), [](const SetterManual& a, const SetterManual& b) { return a.id > b.id; });
    const SetterSizes sizes(metrics, rows);
    // The buttons start right of the row labels (at 125 in the given font).
    const std::int32_t x = 16 + sizes.labelWidth + 5;
    std::int32_t y = kTop;
    for (const SetterManual& m : rows) {
        addLabel(panel, m.name, WindowRect::at(16, y + sizes.piston - sizes.label, sizes.labelWidth, sizes.label));
        // Sixteen ids per manual leave room for its ten pistons: manual 2 starts at 6332 and its
        // piston 3 is 6335.
        addPistonRow(panel, kSetterDivisionalBaseId + 16 * m.id, divisionalsPerManual, x, y, sizes);
        y += sizes.rowStep();
    }
    addLabel(panel, kSetterGeneralsLabel, WindowRect::at(16, y + sizes.piston - sizes.label - 1, sizes.labelWidth, sizes.label));
    addPistonRow(panel, kSetterGeneralBaseId, generals, x, y, sizes);
    // With two manuals at the given sizes the divisional rows lie at 38 and 79, the generals at
    // 120, the digits at 167, the steps at 213, the commands at 259 and the status line at 302.
    const std::int32_t digits = y + sizes.piston + 16;
    addLabel(panel, kSetterDigitLabel, WindowRect::at(16, digits + sizes.piston - sizes.label - 1, sizes.labelWidth, sizes.label));
    for (std::int32_t i = 0; i <= 10; ++i)
        addButton(panel, kSetterFirstDigitId + i, std::to_string(i),
                  WindowRect::at(x + (sizes.digitWidth + 6) * i, digits, sizes.digitWidth, sizes.piston));
    const std::int32_t steps = digits + sizes.piston + 15;
    panel.controls.push_back({WindowControl::Kind::Position, 0, "000",
                              WindowRect::at(18, steps + 3, std::max(90, metrics.width("000") + 8), sizes.step)});
    for (std::int32_t i = 0; i < static_cast<std::int32_t>(kStepLabels.size()); ++i)
        addButton(panel, kSetterFirstStepId + i, kStepLabels[static_cast<std::size_t>(i)],
                  WindowRect::at(x + (sizes.stepWidth + 8) * i, steps, sizes.stepWidth, sizes.step));
    // SET, MASTER CANCEL, save and load where given while each holds its label, else moved right.
    const std::int32_t commands = steps + sizes.step + 12;
    struct Given {
        int id;
        const char* label;
        std::int32_t x, width;
    };
    const Given given[] = {{kSetterSetId, "SET", 125, 95},
                           {kSetterCancelId, kSetterCancelLabel, 228, 143},
                           {kSetterSaveId, kSetterSaveLabel, 390, 143},
                           {kSetterLoadId, kSetterLoadLabel, 541, 143}};
    std::int32_t right = 0;
    for (const Given& g : given) {
        // The given positions shift with the button column, and a button also moves when its left
        // neighbour ends too late. At x = 125, a cancel button grown to 170 pixels ends at 398, so
        // save starts at 406 and not at 390; `right` is 0 only before the first button.
        const std::int32_t left = std::max(g.x - 125 + x, right == 0 ? x : right + 8);
        const std::int32_t width = std::max(g.width, metrics.width(g.label) + 10);
        addButton(panel, g.id, g.label, WindowRect::at(left, commands, width, sizes.step));
        right = left + width;
    }
    const std::int32_t status = commands + sizes.step + 9;
    // Measured without the status line, whose own width depends on the panel's width set next. The
    // second measurement below then includes it.
    panel.least = controlsExtent(panel.controls, 12);
    panel.width = std::max(kSetterWindowWidth, panel.least.width);
    // The status line as high as the lines its own texts wrap to at its width.
    const std::int32_t statusWidth = panel.width - 45;
    // Room is kept for the longer of the two own texts, so arming SET does not need a new layout.
    // At a line height of 17 one line takes 28 pixels and two take 45.
    const std::int32_t statusLines = std::max(wrappedLines(metrics, kSetterIdleStatus, statusWidth - 4),
                                              wrappedLines(metrics, kSetterArmedStatus, statusWidth - 4));
    const std::int32_t statusHeight = sizes.status + (statusLines - 1) * std::max(metrics.lineHeight, 1);
    panel.controls.push_back({WindowControl::Kind::Status, 0, "", WindowRect::at(17, status, statusWidth, statusHeight)});
    panel.height = status + statusHeight + 42;
    panel.least = controlsExtent(panel.controls, 12);
    return panel;
}

// The id ranges do not overlap, so the order of the tests does not matter. Unknown ids give
// What::None, which press ignores.
SetterButtonAction setterButtonAction(int id) {
    using What = SetterButtonAction::What;
    if (id == kSetterSetId) return {What::ToggleSet, 0, 0};
    if (id == kSetterCancelId) return {What::MasterCancel, 0, 0};
    if (id == kSetterSaveId) return {What::Save, 0, 0};
    if (id == kSetterLoadId) return {What::Load, 0, 0};
    if (id >= kSetterFirstStepId && id < kSetterFirstStepId + static_cast<int>(kStepDeltas.size()))
        return {What::Step, kStepDeltas[static_cast<std::size_t>(id - kSetterFirstStepId)], 0};
    if (id >= kSetterFirstDigitId && id <= kSetterFirstDigitId + 10) return {What::FinalDigit, id - kSetterFirstDigitId, 0};
    if (id > kSetterGeneralBaseId && id <= kSetterGeneralBaseId + kMaxButtonsPerRow)
        return {What::General, id - kSetterGeneralBaseId, 0};
    // Undoes 16 m + n: id 6335 lies 35 above the base, so the remainder 3 is the piston and the
    // quotient 2 the manual.
    if (id >= kSetterDivisionalBaseId && id <= kSetterLastDivisionalId)
        return {What::Divisional, (id - kSetterDivisionalBaseId) % 16, (id - kSetterDivisionalBaseId) / 16};
    return {};
}

bool setterButtonLit(int id, const SetterLights& lights) {
    const SetterButtonAction action = setterButtonAction(id);
    switch (action.what) {
        case SetterButtonAction::What::ToggleSet:
            return lights.setArmed;
        case SetterButtonAction::What::General:
            // An unlit state of -1 matches no button, as the values decoded here are 1 to 10.
            return action.value == lights.litGeneral;
        case SetterButtonAction::What::FinalDigit:
            // "10" and "0" share the step's units: the digit last chosen tells which one is lit.
            if (lights.litSequenceStep < 0) return false;
            // On step 20 the units are 0: "10" is lit if it was the last digit chosen, otherwise
            // "0" is.
            if (action.value == 10) return lights.litSequenceStep % 10 == 0 && lights.lastDigit == 10;
            return lights.litSequenceStep % 10 == action.value && lights.lastDigit != 10;
        case SetterButtonAction::What::Divisional:
            // The sixteen ids of a manual also decode to 0 and to 11 to 15, which are not pistons.
            return action.value >= 1 && action.value <= 10 &&
                   lights.litDivisional[static_cast<std::size_t>(action.manualId)] == action.value;
        default:
            return false;
    }
}

// 7 becomes "007" and 1234 stays as it is. The size test also keeps the unsigned subtraction from
// wrapping on longer numbers.
std::string setterPositionText(std::uint32_t step) {
    std::string digits = std::to_string(step);
    if (digits.size() < 3) digits.insert(0, 3 - digits.size(), '0');
    return digits;
}

std::string setterStatusLine(const std::string& setterStatus, bool setArmed) {
    if (!setterStatus.empty()) return base::windowWords(setterStatus);
    return setArmed ? kSetterArmedStatus : kSetterIdleStatus;
}

}  // namespace sonnarius::windows
