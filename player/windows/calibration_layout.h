#pragma once
#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "player/measure/acoustic_test.h"
#include "player/windows/window_control.h"

// The acoustic calibration window's texts, areas and button states as pure functions: a small
// window at the top left with the test's status and four buttons a listener answers with.
// Any thread.
namespace sonnarius::windows {

inline constexpr const char* kCalibrationTitle = "Akustische Performance-Kalibrierung";
inline constexpr const char* kCalibrationClassName = "SonnariusAcousticCalibration";
inline constexpr WindowRect kCalibrationPlace = WindowRect::at(20, 20, 760, 330);
inline constexpr WindowRect kCalibrationStatusArea = WindowRect::at(16, 16, 710, 85);
inline constexpr std::int32_t kCalibrationRefreshMs = 250;

// The buttons in order; each posts the command of its number (1 start .. 4 abort).
struct CalibrationButton {
    measure::AcousticCommand command;
    const char* label;
    WindowRect area;
};
inline constexpr std::array<CalibrationButton, 4> kCalibrationButtons = {{
    {measure::AcousticCommand::start, "TEST STARTEN", WindowRect::at(16, 105, 710, 42)},
    {measure::AcousticCommand::dropout, "STOP – AUSSETZER HÖRBAR", WindowRect::at(16, 150, 710, 42)},
    {measure::AcousticCommand::clean, "OK – WIEDERGABE WIEDER FEHLERFREI", WindowRect::at(16, 195, 710, 42)},
    {measure::AcousticCommand::abort, "ABBRECHEN – GESAMTEN TEST BEENDEN", WindowRect::at(16, 240, 710, 42)},
}};

// The status area and the four buttons as controls (what a check of the layout reads).
std::vector<WindowControl> calibrationControls();

// The status text, three lines joined by CR LF: the state's status line; "Aktive Stereostimmen: "
// with the voices, then " | Tempo: <t> %" (musical) or " | Ziel: <t>" (random); "Durchlauf: "
// with the run + 1, at most 5.
std::string calibrationStatusText(const measure::AcousticView& view);

// Which buttons a state enables: start only when ready, dropout while raising or holding, clean
// while lowering, abort always.
std::array<bool, 4> calibrationButtonsEnabled(std::uint32_t state);

// The button a click at (x, y) of the client area falls on; none between and beside them.
std::optional<measure::AcousticCommand> calibrationButtonAt(std::int32_t x, std::int32_t y);

}  // namespace sonnarius::windows
