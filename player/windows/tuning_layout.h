#pragma once
#include <cstdint>
#include <optional>
#include <vector>

#include "player/windows/tuning_editor.h"
#include "player/windows/window_control.h"

// The tuning window and the custom temperament window as pure functions: every control with its
// id, text and place. The windows make their controls from these lists. Any thread.
namespace sonnarius::windows {

inline constexpr int kTemperamentChoiceId = 9061;
inline constexpr int kFirstA1RadioId = 9062;  // Original, 440 Hz, Frei
inline constexpr int kDefineTemperamentId = 9068;
inline constexpr int kRestoreAttractionId = 9102;
inline constexpr int kCloseTuningId = 2;
inline constexpr int kTemperamentNameId = 9070;
inline constexpr int kSaveTemperamentId = 9071;
inline constexpr int kCancelTemperamentId = 9072;
inline constexpr int kFirstCentsId = 9080;

// The windows as they open where the screen has room (outer rectangles on the screen).
inline constexpr WindowRect kTuningWindowPlace = WindowRect::at(190, 20, 785, 825);
inline constexpr WindowRect kCustomTemperamentPlace = WindowRect::at(235, 165, 585, 535);

// The slider of `id` (9065 a¹, 9066 flue, 9067 reed, 9100 strength, 9101 time, 9120 wind); none
// for another id.
std::optional<TuningSlider> tuningSliderOf(int id);

// The tuning window: the labels, the temperament list, "Stimmung definieren ...", the a¹ status
// line (a Status without id), the radio buttons, each slider with its value label (a Status with
// the slider's id), "Hersteller-Standard wiederherstellen" and "Schließen". The reed row only for
// an organ with reed ranks.
// In the window's font (`metrics`): where its texts need more than the given places, the controls
// grow and move (fitToTexts).
std::vector<WindowControl> tuningControls(bool reeds, const TextMetrics& metrics = {});

// The custom temperament window: the name, the twelve cents fields with their pitch classes, the
// hints, "Speichern" and "Abbrechen".
std::vector<WindowControl> customTemperamentControls(const TextMetrics& metrics = {});

}  // namespace sonnarius::windows
