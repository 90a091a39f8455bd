/*
 * Lists the controls of the two windows at fixed pixel places and lets fitToTexts adapt them to
 * the font. One slider table feeds both tuningControls and tuningSliderOf, so the id of a listed
 * slider or value label always leads back to its TuningSlider. Nothing is kept between calls. The
 * list follows the kind of control rather than the place on the screen, so a window that needs
 * reading order has to sort it.
 */
#include "player/windows/tuning_layout.h"

#include <array>

namespace sonnarius::windows {
namespace {

using Kind = WindowControl::Kind;

// One row for each slider; its id is shared by the slider and its value label.
struct SliderPlace {
    TuningSlider which;
    int id;
    WindowRect slider;
    WindowRect value;
    const char* widest;  // the widest text of its value label
};
// The sample texts stand for the upper ends in sliderRange: position 5000 reads as 500,0 Hz and
// position 50 as 5,0 s. A wider range there needs a wider text here, or its label gets too little
// room.
constexpr std::array<SliderPlace, 6> kSliderPlaces = {{
    {TuningSlider::A1, 9065, WindowRect::at(20, 199, 530, 38), WindowRect::at(560, 203, 180, 28), "Aktuell a¹ = 500,0 Hz"},
    {TuningSlider::Flue, 9066, WindowRect::at(165, 298, 395, 40), WindowRect::at(580, 304, 95, 26), "100 %"},
    {TuningSlider::Reed, 9067, WindowRect::at(165, 351, 395, 40), WindowRect::at(580, 357, 95, 26), "100 %"},
    {TuningSlider::AttractionStrength, 9100, WindowRect::at(165, 454, 395, 40), WindowRect::at(580, 464, 115, 27),
     "200 % (200 %)"},
    {TuningSlider::AttractionTime, 9101, WindowRect::at(165, 504, 395, 40), WindowRect::at(580, 514, 115, 27), "5,0 s"},
    {TuningSlider::Wind, 9120, WindowRect::at(165, 678, 395, 40), WindowRect::at(580, 689, 115, 27), "200 % (200 %)"},
}};

struct Label {
    const char* text;
    WindowRect rect;
    // Left out, like the reed slider's row, for an organ without reed ranks.
    bool reedOnly = false;
};
// Where two given boxes touched (a label and the slider below it), the label is a pixel or two lower.
constexpr Label kLabels[] = {
    {"Temperierung", WindowRect::at(20, 18, 180, 24)},
    {"Stimmtonhöhe (a¹)", WindowRect::at(20, 104, 220, 24)},
    {"Zufallsverstimmung beim Laden – Normalverteilung, max. ±6 Cent bei 100 %", WindowRect::at(20, 262, 705, 30)},
    {"Labiale", WindowRect::at(20, 304, 145, 26)},
    {"Zungen", WindowRect::at(20, 357, 145, 26), true},
    {"Zufallswerte werden pro Pfeife einmal beim Laden neu gezogen.", WindowRect::at(20, 398, 740, 25)},
    {"Pfeifenanziehung (Mitnahme-Effekt)", WindowRect::at(20, 431, 545, 23)},
    {"Stärke", WindowRect::at(20, 464, 140, 25)},
    {"Angleichungszeit", WindowRect::at(20, 514, 145, 25)},
    {"Zeit bis ca. 95 % Angleichung; 0 s = sofort. Beide Werte werden automatisch gespeichert.",
     WindowRect::at(20, 605, 735, 26)},
    {"Windmodell: Effektstärke (0–200 %)", WindowRect::at(20, 650, 565, 24)},
};

// Index i is the number of semitones above C and belongs to the cents field kFirstCentsId + i, so
// the order must not change.
constexpr const char* kPitchClassNames[12] = {"C",        "Cis (C#)", "D", "Dis (D#)", "E",      "F",
                                              "Fis (F#)", "G",        "Gis (G#)", "A",    "B (A#)", "H (B)"};

}  // namespace

// The a¹ status line has id 0, which is not in the table; the empty result is how the window tells
// it from the value labels.
std::optional<TuningSlider> tuningSliderOf(int id) {
    for (const SliderPlace& place : kSliderPlaces)
        if (place.id == id) return place.which;
    return std::nullopt;
}

std::vector<WindowControl> tuningControls(bool reeds, const TextMetrics& metrics) {
    std::vector<WindowControl> out;
    for (const Label& label : kLabels)
        if (!label.reedOnly || reeds) out.push_back({Kind::Label, 0, label.text, label.rect});
    out.push_back({Kind::Choice, kTemperamentChoiceId, "", WindowRect::at(20, 44, 610, 32)});
    out.push_back({Kind::Button, kDefineTemperamentId, "Stimmung definieren …", WindowRect::at(485, 78, 260, 27)});
    // This text only claims the room: the window makes its Status controls empty and fills them
    // from tuningLabels.
    out.push_back({Kind::Status, 0, "Ermittelte Original-Stimmtonhöhe: a¹ = 440,00 Hz (smpl-Referenzpfeifen)",
                   WindowRect::at(20, 128, 610, 27)});
    const char* radios[3] = {"Original", "440 Hz", "Frei (350–500 Hz)"};
    const WindowRect radioRects[3] = {WindowRect::at(20, 161, 145, 26), WindowRect::at(173, 161, 140, 26),
                                      WindowRect::at(320, 161, 255, 26)};
    // The ids run 9062, 9063, 9064, so id minus kFirstA1RadioId is the number chooseA1Mode
    // expects. A fourth radio button would collide with the a¹ slider's 9065.
    for (int i = 0; i < 3; ++i)
        out.push_back({Kind::Radio, kFirstA1RadioId + i, radios[i], radioRects[i]});
    for (const SliderPlace& place : kSliderPlaces) {
        // Slider and value label go together; the rows below keep their given places, so the gap
        // stays.
        if (place.which == TuningSlider::Reed && !reeds) continue;
        out.push_back({Kind::Slider, place.id, "", place.slider});
        out.push_back({Kind::Status, place.id, place.widest, place.value});
    }
    out.push_back({Kind::Button, kRestoreAttractionId, "Hersteller-Standard wiederherstellen", WindowRect::at(20, 566, 315, 30)});
    out.push_back({Kind::Button, kCloseTuningId, "Schließen", WindowRect::at(615, 741, 130, 32)});
    // Fitted last, on the complete list, because a control that grows can move others.
    return fitToTexts(std::move(out), metrics);
}

std::vector<WindowControl> customTemperamentControls(const TextMetrics& metrics) {
    std::vector<WindowControl> out;
    out.push_back({Kind::Label, 0, "Name der Stimmung:", WindowRect::at(20, 17, 175, 25)});
    out.push_back({Kind::Field, kTemperamentNameId, "", WindowRect::at(205, 15, 340, 26)});
    out.push_back({Kind::Label, 0, "Abweichungen in Cent von der gleichstufigen Stimmung:", WindowRect::at(20, 54, 530, 24)});
    for (int i = 0; i < 12; ++i) {
        // Two columns of six, filled downwards. For i = 7 (G) c is 1 and r is 1: the label stands
        // at 292, 140 and its field at 392, 136.
        const int c = i / 6, r = i % 6;
        out.push_back({Kind::Label, 0, kPitchClassNames[i], WindowRect::at(20 + 272 * c, 97 + 43 * r, 92, 24)});
        out.push_back({Kind::Field, kFirstCentsId + i, "", WindowRect::at(120 + 272 * c, 93 + 43 * r, 130, 27)});
    }
    out.push_back({Kind::Label, 0, "Reihenfolge: C, C#, D, D#, E, F, F#, G, G#, A, A#, H.", WindowRect::at(20, 363, 550, 25)});
    out.push_back({Kind::Label, 0, "Auch A darf abweichen; a¹ ist die gewählte Grundreferenz.", WindowRect::at(20, 390, 550, 25)});
    out.push_back({Kind::Button, kSaveTemperamentId, "Speichern", WindowRect::at(300, 435, 125, 32)});
    out.push_back({Kind::Button, kCancelTemperamentId, "Abbrechen", WindowRect::at(437, 435, 110, 32)});
    return fitToTexts(std::move(out), metrics);
}

}  // namespace sonnarius::windows
