/*
 * Covers the tuning window's logic without a window: the temperament list, the labels, and the
 * editor that writes slider and button choices into the settings. List positions and temperament
 * ids are turned into each other by a pair of functions that must agree on the order. TuningEditor
 * changes the settings object it was given and then calls hooks to requeue, publish, save and
 * refresh. The tests count these calls, because when a change is heard and when it is stored
 * matter as much as the value written.
 */
#include "player/windows/tuning_editor.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <string>
#include <vector>

namespace sonnarius::windows {
namespace {

// name and displayName differ on purpose: an entry built from the wrong one would read "x".
settings::CustomTemperament own(const std::string& id, const std::wstring& name) {
    settings::CustomTemperament c;
    c.id = id;
    c.name = "x";
    c.displayName = name;
    return c;
}

TEST(TemperamentEntries, OriginalTheTenBuiltInsThenTheOwnTemperamentsByName) {
    const std::vector<std::string> entries = temperamentEntries({own("custom-a", L"Bach ä"), own("custom-b", L"Zwei")});
    // 1 original + 10 built-in + 2 own = 13, so the own temperaments start at entry 11. The
    // mapping tests below build on that offset.
    ASSERT_EQ(entries.size(), 13u);
    EXPECT_EQ(entries[0], "Originalstimmung (unveränderte Pfeifenstimmung)");
    EXPECT_EQ(entries[1], "Gleichstufig");
    EXPECT_EQ(entries[3], "Mitteltönig 1/4-Komma");
    EXPECT_EQ(entries[10], "Neidhardt 1724 III");
    EXPECT_EQ(entries[11], "Eigene: Bach ä");
    EXPECT_EQ(entries[12], "Eigene: Zwei");
}

TEST(TemperamentEntries, AnIdSelectsItsEntryAndAnEntryGivesItsId) {
    const std::vector<settings::CustomTemperament> customs = {own("custom-a", L"A"), own("custom-b", L"B"),
                                                              own("custom-a", L"A again")};
    struct Case {
        std::string id;
        int entry;
    };
    // An own temperament sits at 11 plus its place in the list: custom-b is 11 + 1 = 12, and the
    // second custom-a is 11 + 2 = 13. Ids are compared with their case, so "Kellner" is as unknown
    // as a made-up id, and both fall back to entry 0.
    for (const Case& c : std::vector<Case>{{"original", 0},
                                           {"equal", 1},
                                           {"kellner", 7},
                                           {"neidhardt-iii", 10},
                                           {"no-such-temperament", 0},
                                           {"Kellner", 0},
                                           {"custom-b", 12},
                                           // The same id twice (possible through files): the later entry.
                                           {"custom-a", 13}})
        EXPECT_EQ(temperamentEntryOf(c.id, customs), c.entry) << c.id;

    // The last argument is the temperament now in use. No selection (-1) does not keep it but
    // gives the original tuning.
    EXPECT_EQ(temperamentOfEntry(-1, customs, "kellner"), "original");
    EXPECT_EQ(temperamentOfEntry(0, customs, "kellner"), "original");
    EXPECT_EQ(temperamentOfEntry(2, customs, "kellner"), "pythagorean");
    EXPECT_EQ(temperamentOfEntry(10, customs, "kellner"), "neidhardt-iii");
    EXPECT_EQ(temperamentOfEntry(12, customs, "kellner"), "custom-b");
    // An entry past the list (the list changed under the selection) keeps the temperament.
    EXPECT_EQ(temperamentOfEntry(14, customs, "kellner"), "kellner");
}

TEST(TuningLabels, StatusAndValuesFollowTheMeasurementAndTheMode) {
    // Default settings and no measurement yet: the original pitch mode is chosen, 440 Hz is shown
    // for now, and the slider is locked because it acts in manual mode.
    settings::TuningSettings t;
    TuningFigures f;
    TuningLabels l = tuningLabels(t, f);
    EXPECT_EQ(l.status, "Original-Stimmtonhöhe wird aus den Samples ermittelt …");
    EXPECT_EQ(l.a1, "Aktuell a¹ = 440,0 Hz");
    EXPECT_EQ(l.a1Radio, 0);
    EXPECT_FALSE(l.a1SliderEnabled);

    // Finished with originalKnown still false means that the search found nothing, which is worded
    // differently from a search still running.
    f.estimationFinished = true;
    EXPECT_EQ(tuningLabels(t, f).status, "Keine geeigneten smpl-Referenzen gefunden; Ersatzwert: 440 Hz");

    f.originalKnown = true;
    // The same figure is shown with two precisions: 438,13 Hz in the status line and 438,1 Hz
    // beside the slider.
    f.originalHz = 438.126;
    // Strength and wind show two numbers: first the relative setting, here its default of 100,
    // then in brackets the effective percentage from these figures.
    f.effectiveCouplingPercent = 40;
    f.effectiveWindPercent = 30;
    t.flueRandomPercent = 25;
    t.reedRandomPercent = 75;
    t.attractionTimeMs = 3000;
    l = tuningLabels(t, f);
    EXPECT_EQ(l.status, "Ermittelte Original-Stimmtonhöhe: a¹ = 438,13 Hz (smpl-Referenzpfeifen)");
    EXPECT_EQ(l.a1, "Aktuell a¹ = 438,1 Hz");
    EXPECT_EQ(l.flue, "25 %");
    EXPECT_EQ(l.reed, "75 %");
    EXPECT_EQ(l.attraction, "100 % (40 %)");
    EXPECT_EQ(l.time, "3,0 s");
    EXPECT_EQ(l.wind, "100 % (30 %)");

    // The measured 438.126 Hz is still in f but no longer counts: a fixed or manual pitch replaces
    // it in the label, while the status line would go on reporting the measurement.
    t.a1Mode = "fixed440";
    l = tuningLabels(t, f);
    EXPECT_EQ(l.a1, "Aktuell a¹ = 440,0 Hz");
    EXPECT_EQ(l.a1Radio, 1);
    t.a1Mode = "manual";
    t.manualA1Hz = 415.3;
    l = tuningLabels(t, f);
    EXPECT_EQ(l.a1, "Aktuell a¹ = 415,3 Hz");
    EXPECT_EQ(l.a1Radio, 2);
    EXPECT_TRUE(l.a1SliderEnabled);
}

// Counts the hook calls of one editor. The lambdas hold a pointer to this object, so it has to
// outlive the editor and stay where it is.
struct Counts {
    int requeued = 0, published = 0, saved = 0, refreshed = 0;
    TuningHooks hooks() {
        // Filled by position, so the order must match the members of TuningHooks; two swapped
        // entries would still compile and count the wrong event.
        return {[this] { ++requeued; }, [this] { ++published; }, [this] { ++saved; }, [this] { ++refreshed; }};
    }
};

TEST(TuningEditor, ADragIsHeardAtEveryStepAndStoredOnceItEnds) {
    settings::TuningSettings t;
    Counts n;
    TuningEditor editor(t, n.hooks());
    const int k = 7;
    // Starts at 101 because 100 is the default: an unchanged first position would publish nothing
    // and leave the count one short of k.
    for (int step = 1; step <= k; ++step) editor.moveSlider(TuningSlider::Wind, 100 + step, SliderMove::ThumbTrack);
    EXPECT_EQ(t.windRelativePercent, 100 + k);
    EXPECT_EQ(n.published, k);
    EXPECT_EQ(n.requeued, k);
    // Saving is held back during the drag, so a long movement does not store once per step.
    EXPECT_EQ(n.saved, 0);
    // Releasing the thumb where it is, then the end of the change: one store.
    editor.moveSlider(TuningSlider::Wind, 100 + k, SliderMove::ThumbPosition);
    editor.moveSlider(TuningSlider::Wind, 100 + k, SliderMove::EndScroll);
    // Release and end of scroll arrive as two calls but must give one store between them.
    EXPECT_EQ(n.saved, 1);
    // Neither of the two calls changed the value, so nothing was published again.
    EXPECT_EQ(n.published, k);

    // A single step (a key, a click beside the thumb) is complete at once.
    editor.moveSlider(TuningSlider::Flue, 30, SliderMove::Step);
    EXPECT_EQ(t.flueRandomPercent, 30);
    EXPECT_EQ(n.saved, 2);
}

TEST(TuningEditor, EachSliderWritesItsSettingAndOnlyPitchSlidersRedesignThePipes) {
    struct Case {
        TuningSlider slider;
        int position;
        bool requeues;
        std::function<double(const settings::TuningSettings&)> value;
        double expected;
    };
    // Positions are whole numbers in a unit of their own: tenths of a hertz for the pitch (4425 is
    // 442.5 Hz), tenths of a second for the attraction time (25 is 2500 ms), percent for the rest.
    // The last two sliders leave the pipes' design alone, so they do not requeue.
    const std::vector<Case> cases = {
        {TuningSlider::A1, 4425, true, [](auto& t) { return t.manualA1Hz; }, 442.5},
        {TuningSlider::A1, 9999, true, [](auto& t) { return t.manualA1Hz; }, 500.0},  // clamped to the range
        {TuningSlider::Flue, 40, true, [](auto& t) { return t.flueRandomPercent; }, 40},
        {TuningSlider::Reed, 60, true, [](auto& t) { return t.reedRandomPercent; }, 60},
        {TuningSlider::Wind, 150, true, [](auto& t) { return t.windRelativePercent; }, 150},
        {TuningSlider::AttractionStrength, 180, false, [](auto& t) { return t.attractionRelativePercent; }, 180},
        {TuningSlider::AttractionTime, 25, false, [](auto& t) { return t.attractionTimeMs; }, 2500},
    };
    for (const Case& c : cases) {
        settings::TuningSettings t;
        Counts n;
        // The editor is gone after this statement, but the result remains in t and n, which were
        // passed in from outside.
        TuningEditor(t, n.hooks()).moveSlider(c.slider, c.position, SliderMove::ThumbTrack);
        EXPECT_DOUBLE_EQ(c.value(t), c.expected) << static_cast<int>(c.slider);
        EXPECT_EQ(n.requeued, c.requeues ? 1 : 0) << static_cast<int>(c.slider);
        EXPECT_EQ(n.published, 1);
        EXPECT_EQ(n.refreshed, 1);
        // Reads the setting back as a position. The 9999 case returns the top of the range, 5000
        // for 500.0 Hz, and not the position sent in.
        EXPECT_EQ(sliderPosition(c.slider, t), std::min(c.position, sliderRange(c.slider).high));
    }
    // An unchanged value does nothing until the change ends.
    settings::TuningSettings t;
    Counts n;
    TuningEditor editor(t, n.hooks());
    // 100 is already the wind setting, so even a Step, which is complete at once, neither
    // publishes, requeues nor saves.
    editor.moveSlider(TuningSlider::Wind, 100, SliderMove::Step);
    EXPECT_EQ(n.published + n.requeued + n.saved, 0);
}

TEST(TuningEditor, TemperamentAndConcertPitchChoicesRedesignAndStore) {
    settings::TuningSettings t;
    Counts n;
    TuningEditor editor(t, n.hooks());
    editor.chooseTemperament(7, {});
    EXPECT_EQ(t.temperament, "kellner");
    // The numbers are those of a1Radio in the labels: 1 is fixed440 and 2 is manual.
    editor.chooseA1Mode(2);
    EXPECT_EQ(t.a1Mode, "manual");
    editor.chooseA1Mode(1);
    EXPECT_EQ(t.a1Mode, "fixed440");
    // One temperament and two pitch modes make three choices. Each is complete in itself and so is
    // stored at once; unlike a slider move it requeues without publishing.
    EXPECT_EQ(n.requeued, 3);
    EXPECT_EQ(n.saved, 3);
    EXPECT_EQ(n.published, 0);
}

TEST(TuningEditor, RestoringTheMakersDefaultsSetsTimeAndStrength) {
    settings::TuningSettings t;
    // Both values start away from their defaults, so the test shows that both are set back.
    t.attractionRelativePercent = 170;
    t.attractionTimeMs = 800;
    Counts n;
    // The caller passes the time in milliseconds, while the strength always returns to 100
    // percent.
    TuningEditor(t, n.hooks()).restoreAttractionDefaults(3000);
    EXPECT_EQ(t.attractionTimeMs, 3000);
    EXPECT_EQ(t.attractionRelativePercent, 100);
    EXPECT_EQ(sliderPosition(TuningSlider::AttractionTime, t), 30);
    EXPECT_EQ(tuningLabels(t, {}).time, "3,0 s");
    // Two settings changed, yet they are published and stored together, once.
    EXPECT_EQ(n.published, 1);
    EXPECT_EQ(n.saved, 1);
    EXPECT_EQ(n.requeued, 0);
}

}  // namespace
}  // namespace sonnarius::windows
