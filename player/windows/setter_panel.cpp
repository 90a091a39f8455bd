#include "player/windows/setter_panel.h"

#include <algorithm>
#include <array>

namespace sonnarius::windows {
namespace {

constexpr std::int32_t kTop = 38;
constexpr std::int32_t kRowStep = 41;
constexpr std::int32_t kMaxButtonsPerRow = 10;
constexpr std::array<const char*, 7> kStepLabels = {"<<<", "<<", "<", "0", ">", ">>", ">>>"};
constexpr std::array<std::int32_t, 7> kStepDeltas = {-100, -10, -1, 0, 1, 10, 100};

void addLabel(SetterPanel& panel, const std::string& text, WindowRect rect) {
    panel.controls.push_back({WindowControl::Kind::Label, 0, text, rect});
}

void addButton(SetterPanel& panel, int id, const std::string& text, WindowRect rect) {
    panel.controls.push_back({WindowControl::Kind::Toggle, id, text, rect});
}

// Pistons 1..min(count, 10) of one row at y.
void addPistonRow(SetterPanel& panel, int baseId, std::int32_t count, std::int32_t y) {
    const std::int32_t shown = std::clamp(count, 0, kMaxButtonsPerRow);
    for (std::int32_t i = 1; i <= shown; ++i)
        addButton(panel, baseId + i, std::to_string(i), WindowRect::at(64 + 61 * i, y, 56, 31));
}

}  // namespace

SetterPanel setterPanelLayout(const std::vector<SetterManual>& manuals, std::int32_t divisionalsPerManual,
                              std::int32_t generals) {
    SetterPanel panel;
    std::vector<SetterManual> rows;
    for (const SetterManual& m : manuals)
        if (m.id >= 0 && m.id <= 127) rows.push_back(m);
    std::stable_sort(rows.begin(), rows.end(), [](const SetterManual& a, const SetterManual& b) { return a.id > b.id; });
    std::int32_t y = kTop;
    for (const SetterManual& m : rows) {
        addLabel(panel, m.name, WindowRect::at(16, y + 9, 104, 22));
        addPistonRow(panel, kSetterDivisionalBaseId + 16 * m.id, divisionalsPerManual, y);
        y += kRowStep;
    }
    addLabel(panel, "Generals", WindowRect::at(16, y + 8, 104, 22));
    addPistonRow(panel, kSetterGeneralBaseId, generals, y);
    addLabel(panel, "Endziffer", WindowRect::at(16, y + 55, 104, 22));
    for (std::int32_t i = 0; i <= 10; ++i)
        addButton(panel, kSetterFirstDigitId + i, std::to_string(i), WindowRect::at(125 + 54 * i, y + 47, 48, 31));
    panel.controls.push_back({WindowControl::Kind::Position, 0, "000", WindowRect::at(18, y + 96, 90, 34)});
    for (std::int32_t i = 0; i < static_cast<std::int32_t>(kStepLabels.size()); ++i)
        addButton(panel, kSetterFirstStepId + i, kStepLabels[static_cast<std::size_t>(i)],
                  WindowRect::at(125 + 76 * i, y + 93, 68, 34));
    addButton(panel, kSetterSetId, "SET", WindowRect::at(125, y + 139, 95, 34));
    addButton(panel, kSetterCancelId, "MASTER CANCEL", WindowRect::at(228, y + 139, 143, 34));
    addButton(panel, kSetterSaveId, "Profil speichern...", WindowRect::at(390, y + 139, 143, 34));
    addButton(panel, kSetterLoadId, "Profil laden...", WindowRect::at(541, y + 139, 143, 34));
    panel.controls.push_back({WindowControl::Kind::Status, 0, "", WindowRect::at(17, y + 182, 755, 28)});
    panel.width = kSetterWindowWidth;
    panel.height = y + 252;
    panel.least = controlsExtent(panel.controls, 12);
    return panel;
}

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
            return action.value == lights.litGeneral;
        case SetterButtonAction::What::FinalDigit:
            // "10" and "0" share the step's units: the digit last chosen tells which one is lit.
            if (lights.litSequenceStep < 0) return false;
            if (action.value == 10) return lights.litSequenceStep % 10 == 0 && lights.lastDigit == 10;
            return lights.litSequenceStep % 10 == action.value && lights.lastDigit != 10;
        case SetterButtonAction::What::Divisional:
            return action.value >= 1 && action.value <= 10 &&
                   lights.litDivisional[static_cast<std::size_t>(action.manualId)] == action.value;
        default:
            return false;
    }
}

std::string setterPositionText(std::uint32_t step) {
    std::string digits = std::to_string(step);
    if (digits.size() < 3) digits.insert(0, 3 - digits.size(), '0');
    return digits;
}

std::string setterStatusLine(const std::string& setterStatus, bool setArmed) {
    if (!setterStatus.empty()) return setterStatus;
    return setArmed ? kSetterArmedStatus : kSetterIdleStatus;
}

}  // namespace sonnarius::windows
