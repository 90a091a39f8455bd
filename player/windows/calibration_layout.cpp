/*
 * Derives the calibration window's status text, button states, control list and click targets from
 * an acoustic view and the constant button table, keeping no state of its own.
 */
#include "player/windows/calibration_layout.h"

#include <algorithm>
#include "player/windows/window_numbers.h"

namespace sonnarius::windows {

std::string calibrationStatusText(const measure::AcousticView& v) {
    std::string text = measure::acousticStatusLine(v.state);
    text += "\r\nAktive Stereostimmen: " + windowCount(v.voices);
    text += v.musical ? " | Tempo: " + std::to_string(v.target) + " %" : " | Ziel: " + windowCount(v.target);
    // Widened to 64 bits before adding, then capped: run 0 shows 1, and a run equal to
    // kAcousticRuns shows that number, not one more.
    text += "\r\nDurchlauf: " + std::to_string(std::min<std::uint64_t>(std::uint64_t{v.run} + 1, measure::kAcousticRuns));
    return text;
}

std::array<bool, 4> calibrationButtonsEnabled(std::uint32_t state) {
    using S = measure::AcousticState;
    const auto is = [state](S s) { return state == static_cast<std::uint32_t>(s); };
    // The flags follow the order of kCalibrationButtons, since the window applies them by index. A
    // state matching none of these leaves only abort enabled.
    return {is(S::ready), is(S::raising) || is(S::holding), is(S::lowering), true};
}

std::vector<WindowControl> calibrationControls() {
    std::vector<WindowControl> out{{WindowControl::Kind::Status, 0, "", kCalibrationStatusArea}};
    for (const CalibrationButton& b : kCalibrationButtons)
        out.push_back({WindowControl::Kind::Button, static_cast<int>(b.command), b.label, b.area});
    return out;
}

std::optional<measure::AcousticCommand> calibrationButtonAt(std::int32_t x, std::int32_t y) {
    for (const CalibrationButton& b : kCalibrationButtons)
        if (b.area.contains(x, y)) return b.command;
    return std::nullopt;
}

}  // namespace sonnarius::windows
