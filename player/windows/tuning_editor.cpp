/*
 * Converts between one TuningSettings and what the tuning window's controls show. The free
 * functions turn settings into list entries, label texts and slider positions. TuningEditor goes
 * the other way: it writes the field first and calls the hooks after, so a hook sees the new
 * value. Both directions must use the same numbering and units, so temperamentEntries,
 * temperamentEntryOf and temperamentOfEntry change together, as do sliderRange, sliderPosition and
 * moveSlider. The settings are held by reference and must outlive the editor.
 */
#include "player/windows/tuning_editor.h"

#include <algorithm>
#include <cmath>

#include "common/number_text.h"
#include "platform/text.h"
#include "player/settings/temperament.h"
#include "player/windows/window_numbers.h"

namespace sonnarius::windows {

namespace {
// Indexed by radio number. tuningLabels compares a1Mode with the last two texts and shows any
// other text as radio 0.
constexpr const char* kA1Modes[] = {"original", "fixed440", "manual"};
}

// The order fixes the entry numbers that the two functions below compute: 0, the built-ins from 1,
// the own ones from 11. They agree only while there are exactly ten built-ins.
std::vector<std::string> temperamentEntries(const std::vector<settings::CustomTemperament>& customs) {
    std::vector<std::string> entries = {"Originalstimmung (unveränderte Pfeifenstimmung)"};
    for (const settings::Temperament& t : settings::builtinTemperaments)
        entries.push_back(wideToUtf8OrEmpty(t.displayName));
    for (const settings::CustomTemperament& c : customs) entries.push_back("Eigene: " + wideToUtf8OrEmpty(c.displayName));
    return entries;
}

// Neither loop stops at a hit, so an own temperament also wins over a built-in with the same id.
// The third own one (i = 2) gives 11 + 2 = 13.
int temperamentEntryOf(const std::string& temperament, const std::vector<settings::CustomTemperament>& customs) {
    int entry = 0;
    for (std::size_t i = 0; i < settings::builtinTemperaments.size(); ++i)
        if (settings::builtinTemperaments[i].id == temperament) entry = 1 + static_cast<int>(i);
    for (std::size_t i = 0; i < customs.size(); ++i)
        if (customs[i].id == temperament) entry = kFirstCustomTemperamentEntry + static_cast<int>(i);
    return entry;
}

std::string temperamentOfEntry(int entry, const std::vector<settings::CustomTemperament>& customs,
                               const std::string& current) {
    // Also takes the -1 (wxNOT_FOUND) of a list without a selection.
    if (entry <= 0) return std::string(settings::kOriginalTemperament);
    if (entry < kFirstCustomTemperamentEntry)
        return std::string(settings::builtinTemperaments[static_cast<std::size_t>(entry - 1)].id);
    // With two own temperaments, entry 13 gives index 2, which is past the end, so the choice
    // stays as it was.
    const auto custom = static_cast<std::size_t>(entry - kFirstCustomTemperamentEntry);
    return custom < customs.size() ? customs[custom].id : current;
}

TuningLabels tuningLabels(const settings::TuningSettings& tuning, const TuningFigures& figures) {
    TuningLabels labels;
    if (figures.originalKnown)
        labels.status = "Ermittelte Original-Stimmtonhöhe: a¹ = " + windowNumber(figures.originalHz, 2) +
                        " Hz (smpl-Referenzpfeifen)";
    else if (figures.estimationFinished)
        labels.status = "Keine geeigneten smpl-Referenzen gefunden; Ersatzwert: 440 Hz";
    else
        labels.status = "Original-Stimmtonhöhe wird aus den Samples ermittelt …";
    // Original mode shows the measured pitch, or 440 Hz while none is known; the slider's own
    // value appears only in manual mode.
    double a1 = figures.originalKnown ? figures.originalHz : 440.0;
    labels.a1Radio = 0;
    if (tuning.a1Mode == "fixed440") {
        a1 = 440.0;
        labels.a1Radio = 1;
    } else if (tuning.a1Mode == "manual") {
        a1 = tuning.manualA1Hz;
        labels.a1Radio = 2;
    }
    labels.a1SliderEnabled = labels.a1Radio == 2;
    labels.a1 = "Aktuell a¹ = " + windowNumber(a1, 1) + " Hz";
    labels.flue = std::to_string(tuning.flueRandomPercent) + " %";
    labels.reed = std::to_string(tuning.reedRandomPercent) + " %";
    labels.attraction = std::to_string(tuning.attractionRelativePercent) + " % (" +
                        std::to_string(figures.effectiveCouplingPercent) + " %)";
    // One decimal is enough for the slider's steps of 100 ms: 1500 ms reads as 1.5 s.
    labels.time = windowNumber(tuning.attractionTimeMs / 1000.0, 1) + " s";
    labels.wind = std::to_string(tuning.windRelativePercent) + " % (" + std::to_string(figures.effectiveWindPercent) +
                  " %)";
    return labels;
}

// Positions are whole numbers, so a¹ counts tenths of a hertz (3500 is 350.0 Hz) and the
// attraction time tenths of a second (50 is 5000 ms); the rest are percent.
SliderRange sliderRange(TuningSlider slider) {
    switch (slider) {
        case TuningSlider::A1:
            return {3500, 5000};
        case TuningSlider::Flue:
        case TuningSlider::Reed:
            return {0, 100};
        case TuningSlider::AttractionStrength:
        case TuningSlider::Wind:
            return {0, 200};
        case TuningSlider::AttractionTime:
            return {0, 50};
    }
    return {0, 0};
}

int sliderPosition(TuningSlider slider, const settings::TuningSettings& t) {
    switch (slider) {
        case TuningSlider::A1: {
            // Rounded, so that a product a hair below a whole number does not land one step low;
            // 440.0 Hz gives 4400. A stored pitch outside 350–500 Hz sits at the slider's end.
            const double tenths = std::llround(t.manualA1Hz * 10.0);
            return static_cast<int>(std::clamp(tenths, 3500.0, 5000.0));
        }
        case TuningSlider::Flue:
            return t.flueRandomPercent;
        case TuningSlider::Reed:
            return t.reedRandomPercent;
        case TuningSlider::AttractionStrength:
            return t.attractionRelativePercent;
        case TuningSlider::AttractionTime:
            // Integer division: 1500 ms and 1550 ms both give 15.
            return t.attractionTimeMs / 100;
        case TuningSlider::Wind:
            return t.windRelativePercent;
    }
    return 0;
}

namespace {
// Calling an empty std::function throws, so this check makes every hook optional.
void callHook(const std::function<void()>& f) {
    if (f) f();
}
}  // namespace

// No refresh here, because tuningLabels does not read the temperament.
void TuningEditor::chooseTemperament(int entry, const std::vector<settings::CustomTemperament>& customs) {
    tuning_.temperament = temperamentOfEntry(entry, customs, tuning_.temperament);
    callHook(hooks_.requeueAll);
    callHook(hooks_.save);
}

void TuningEditor::chooseA1Mode(int radio) {
    tuning_.a1Mode = kA1Modes[std::clamp(radio, 0, 2)];
    callHook(hooks_.refresh);
    callHook(hooks_.requeueAll);
    callHook(hooks_.save);
}

void TuningEditor::moveSlider(TuningSlider slider, int position, SliderMove move) {
    const SliderRange range = sliderRange(slider);
    position = std::clamp(position, range.low, range.high);
    bool changed = false;
    // Notes whether the value really differs, so that repeated scroll events at one position do
    // not re-design the pipes again.
    auto store = [&changed](auto& field, auto value) {
        if (field != value) {
            field = value;
            changed = true;
        }
    };
    switch (slider) {
        case TuningSlider::A1:
            store(tuning_.manualA1Hz, position / 10.0);
            break;
        case TuningSlider::Flue:
            store(tuning_.flueRandomPercent, position);
            break;
        case TuningSlider::Reed:
            store(tuning_.reedRandomPercent, position);
            break;
        case TuningSlider::AttractionStrength:
            store(tuning_.attractionRelativePercent, position);
            break;
        case TuningSlider::AttractionTime:
            store(tuning_.attractionTimeMs, position * 100);
            break;
        case TuningSlider::Wind:
            store(tuning_.windRelativePercent, position);
            break;
    }
    if (!changed) {
        // The end of a drag whose last step was already taken: the change is complete now.
        if (move == SliderMove::EndScroll) callHook(hooks_.save);
        return;
    }
    callHook(hooks_.refresh);
    callHook(hooks_.publish);
    // The two attraction values reach the engine through publish alone; pitch, random detuning and
    // wind also need the pipes re-designed.
    if (slider != TuningSlider::AttractionStrength && slider != TuningSlider::AttractionTime) callHook(hooks_.requeueAll);
    // Drag from 10 to 20 and let go: ThumbTrack stores 20 without saving, ThumbPosition at 20
    // finds no change and returns above, and EndScroll then saves.
    if (move != SliderMove::ThumbTrack) callHook(hooks_.save);
}

// Only the settings change here; the caller has to move its two sliders. The time is taken as
// given, without the slider's limit of 5000 ms.
void TuningEditor::restoreAttractionDefaults(int organTimeMs) {
    tuning_.attractionTimeMs = organTimeMs;
    tuning_.attractionRelativePercent = 100;
    callHook(hooks_.refresh);
    callHook(hooks_.publish);
    callHook(hooks_.save);
}

}  // namespace sonnarius::windows
