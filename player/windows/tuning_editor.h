#pragma once
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "player/settings/custom_temperament.h"
#include "player/settings/tuning_settings.h"

// What the tuning window's controls do to the tuning settings, without the window: the
// temperament list and its selection, the texts of the labels, and which change is published to
// the engine, re-designs the pipes or is stored. Main (window) thread only.
namespace sonnarius::windows {

// The temperament list: "original", the ten built-ins, then "Eigene: " + each own temperament.
inline constexpr int kFirstCustomTemperamentEntry = 11;
std::vector<std::string> temperamentEntries(const std::vector<settings::CustomTemperament>& customs);
// The entry that shows `temperament`: 0 for "original" or an unknown id, the last own match wins.
int temperamentEntryOf(const std::string& temperament, const std::vector<settings::CustomTemperament>& customs);
// The id entry `entry` stands for; `current` when it names no temperament.
std::string temperamentOfEntry(int entry, const std::vector<settings::CustomTemperament>& customs,
                               const std::string& current);

// What the status and value labels show.
struct TuningLabels {
    std::string status;     // the original a1, its measurement or the fallback
    std::string a1;         // "Aktuell a¹ = 440,0 Hz"
    std::string flue;       // "0 %"
    std::string reed;       // "0 %"
    std::string attraction; // "100 % (40 %)": relative and effective
    std::string time;       // "5.0 s"
    std::string wind;       // "100 % (30 %)"
    int a1Radio = 0;        // 0 Original, 1 440 Hz, 2 Frei
    bool a1SliderEnabled = false;
};
struct TuningFigures {
    bool originalKnown = false;
    double originalHz = 440;
    bool estimationFinished = false;  // at least one measurement of the original a1 ran
    int effectiveCouplingPercent = 0;
    int effectiveWindPercent = 0;
};
TuningLabels tuningLabels(const settings::TuningSettings& tuning, const TuningFigures& figures);

// The window's sliders and how a slider position maps to its setting.
enum class TuningSlider { A1, Flue, Reed, AttractionStrength, AttractionTime, Wind };
struct SliderRange {
    int low;
    int high;
};
SliderRange sliderRange(TuningSlider slider);
int sliderPosition(TuningSlider slider, const settings::TuningSettings& tuning);

// How a slider moved: dragging the thumb, releasing it at a position, a single step (keys, page,
// click), or the end of a change.
enum class SliderMove { ThumbTrack, ThumbPosition, Step, EndScroll };

// What a change asks of its surroundings.
struct TuningHooks {
    std::function<void()> requeueAll;  // re-design every pipe (pitch may have changed)
    std::function<void()> publish;     // the engine-side values
    std::function<void()> save;        // the "tuning" preference
    std::function<void()> refresh;     // the labels
};

class TuningEditor {
public:
    TuningEditor(settings::TuningSettings& tuning, TuningHooks hooks) : tuning_(tuning), hooks_(std::move(hooks)) {}

    // A temperament list entry was chosen.
    void chooseTemperament(int entry, const std::vector<settings::CustomTemperament>& customs);
    // 0 Original, 1 440 Hz, 2 Frei.
    void chooseA1Mode(int radio);
    // A slider moved to `position`: the sound follows every step, the preference is written when
    // the change is complete (not while the thumb is dragged).
    void moveSlider(TuningSlider slider, int position, SliderMove move);
    // The organ's attraction time and 100 % strength.
    void restoreAttractionDefaults(int organTimeMs);

private:
    settings::TuningSettings& tuning_;
    TuningHooks hooks_;
};

}  // namespace sonnarius::windows
