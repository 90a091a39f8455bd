/*
 * Tests how far each pipe is retuned and how the tuning state is loaded, logged and saved. The
 * bench joins a voicing, a preference store and the tuning object. Loading takes organ defaults
 * and stored settings, preparing takes the recorded pitches and determines the organ's original
 * a1, and the offset of a pipe then follows from its recording, the temperament, the chosen a1 and
 * a random share. Log line and saving depend on these steps having run, so the tests also call
 * them too early or twice.
 */
#include "player/settings/pipe_tuning.h"
#include "tests/player/settings/voicing_fixture.h"
#include "tests/support/common/temp_folder.h"
#include "tests/support/platform/scoped_platform_services.h"

#include "common/json_parser.h"

#include <gtest/gtest.h>

#include <cmath>

using namespace sonnarius;
using namespace sonnarius::settings;

namespace {

double pitchOfHz(double hz) { return 69.0 + 12.0 * std::log2(hz / 440.0); }

// The voiced fixture with its tuning state loaded, and helpers to feed recorded pitches.
struct TuningBench {
    TuningBench() {
        voicing.buildOrganLayer(parseJson(project), [](int id) { return id != 99; });
        store.setOrgan(tmp.path(), "voiced");
    }
    // Kept out of the constructor so that a test can put documents into the store before they are
    // loaded.
    void load() { tuning.loadTuningState(&project, tmp.path()); }

    // Pitches per (rank row, MIDI note); mainOnly marks release-less sets.
    void prepare(const std::vector<std::tuple<int, int, double, bool>>& pipes, std::uint64_t seed = 7) {
        // Rank 1 goes to row 0 and note 36 to column 0, so notes below 36 cannot be given. Cells
        // that are not filled stand for pipes without a recording, and a second entry for the same
        // cell replaces the first.
        std::vector<int> ids{1, 2};
        std::vector<settings::RankTuningSamples> samples(2);
        for (const auto& [rank, note, pitch, mainOnly] : pipes)
            samples[static_cast<std::size_t>(rank - 1)][static_cast<std::size_t>(note - 36)] =
                std::vector<settings::TuningSampleSet>{{mainOnly, pitch}};
        // The fixed seed makes the random shares the same in every run.
        tuning.prepareTuning(ids, samples, seed);
    }

    fixtures::TempFolder tmp;
    std::string project = fixtures::voicedOrganProject();
    settings::OrganVoicing voicing;
    settings::PreferenceStore store;
    // Must stay below voicing and store, which it refers to. It is constructed before the
    // constructor body fills those two, and later sees what was put into them.
    settings::PipeTuning tuning{voicing, store};
};

}  // namespace

TEST(PipeTuning, LoadsOrganDefaultsRankTablesAndStoredSettings) {
    TuningBench b;
    settings::TuningSettings stored;
    stored.temperament = "kellner";
    stored.transpose = 2;
    ASSERT_TRUE(b.store.set("tuning", settings::writeTuningSettings(stored, b.voicing.organSampleSetId)));
    ASSERT_TRUE(b.store.set("originalAHz", "441.5"));
    b.load();
    EXPECT_TRUE(b.tuning.tuningLoaded);
    EXPECT_EQ(b.tuning.tuningIdentity, b.voicing.organSampleSetId);
    EXPECT_EQ(b.tuning.organCouplingStrengthPercent, 80);
    EXPECT_EQ(b.tuning.organCouplingTimeMs, 1235);
    EXPECT_EQ(b.tuning.organWindEffectPercent, 50);
    EXPECT_EQ(b.tuning.currentTuning.temperament, "kellner");
    EXPECT_EQ(b.tuning.engineTranspose.load(), 2);
    // The test never sets this time. 5000 is the default of TuningSettings and was written along
    // with the rest of the document.
    EXPECT_EQ(b.tuning.engineAttractionTimeMs.load(), 5000);  // the stored value over the organ's 1235
    // The second member tells whether the pitch is known. A stored value counts as known even
    // though nothing has been measured in this run.
    EXPECT_EQ(b.tuning.originalA1(), std::make_pair(441.5, true));
    EXPECT_TRUE(b.tuning.anyReedRank);
    EXPECT_TRUE(b.tuning.rankIsReed.at(2));
    EXPECT_FALSE(b.tuning.rankIsReed.at(1));
    EXPECT_EQ(b.tuning.rankCouplingParams(1), (settings::RankCouplingParams{1.0f, 0.4f, 0, 2, false}));
    EXPECT_EQ(b.tuning.rankCouplingParams(2), (settings::RankCouplingParams{1.0f, 1.0f, 1, -1, true}));
    EXPECT_EQ(b.tuning.rankCouplingParams(99).divisionIndex, 0);  // the organ project's HW again
    EXPECT_EQ(b.tuning.rankCouplingParams(5), settings::RankCouplingParams{});

    // Loads once per organ.
    b.tuning.currentTuning.transpose = 9;
    b.load();
    EXPECT_EQ(b.tuning.currentTuning.transpose, 9);
}

TEST(PipeTuning, EffectivePercents) {
    TuningBench b;
    b.load();
    EXPECT_EQ(b.tuning.currentTuning.attractionTimeMs, 1235);  // no stored settings: the organ's default
    b.tuning.currentTuning.attractionRelativePercent = 150;
    EXPECT_EQ(b.tuning.effectiveCouplingPercent(), 100);  // 150 % of 80 limited to 100
    b.tuning.currentTuning.windRelativePercent = 101;
    EXPECT_EQ(b.tuning.effectiveWindPercent(), 51);  // 50.5 rounds away from zero
    // The relative 150 % is still set, but it scales the organ's own strength, and a share of 0
    // remains 0.
    b.tuning.organCouplingStrengthPercent = 0;       // no "pipeCoupling" section
    EXPECT_EQ(b.tuning.effectiveCouplingPercent(), 0);
    // An override replaces the computed percentage, even where the organ has no coupling. An
    // override of 0 is a value too and does not mean that none is set.
    b.tuning.attractionPercentOverride = 30;
    b.tuning.windPercentOverride = 0;
    EXPECT_EQ(b.tuning.effectiveCouplingPercent(), 30);
    EXPECT_EQ(b.tuning.effectiveWindPercent(), 0);
}

TEST(PipeTuning, PipeTuningOffsetScenarios) {
    struct Row {
        const char* what;
        const char* temperament;
        const char* a1Mode;
        double storedA1;  // 0: measured from rank 1's A
        double measuredA1;
        // A rank of -1 stands for rank 1 with a main-only recording; the loop translates it.
        int rank, note;
        double recorded;  // NaN: the pipe has no usable recording
        double expected;
    };
    // About 19.79 cents, the step from an organ at 435 Hz up to 440 Hz.
    const double shift435 = 1200 * std::log2(440.0 / 435.0);
    // With "original", the recorded deviation stays and just the shift of a1 is applied, measured
    // or not. Other temperaments also remove the deviation: 60.10 instead of 60 gives -10. Rank 2
    // sounds an octave higher, so its target for note 60 is 72. In the last row the pipe is in
    // tune with its 435 Hz organ and has to rise to 442 Hz, about 27.6 cents.
    const Row rows[] = {
        {"original at fixed 440 over a 435 organ", "original", "fixed440", 0, 435, 1, 60, 60.3, shift435},
        {"...also an unmeasured pipe", "original", "fixed440", 0, 435, 1, 72, std::nan(""), shift435},
        {"equal, unison pipe 10 cents sharp", "equal", "fixed440", 440, 440, 1, 60, 60.10, -10},
        {"equal, octave rank 10 cents sharp", "equal", "fixed440", 440, 440, 2, 60, 72.10, -10},
        {"werckmeister C", "werckmeister-iii", "original", 440, 440, 1, 60, 60, 12},
        {"werckmeister A", "werckmeister-iii", "original", 440, 440, 1, 69, 69, 0},
        {"main-only recording: concert shift only", "werckmeister-iii", "original", 440, 440, -1, 60, 61, 0},
        {"unknown temperament id acts as original", "custom-gone", "original", 440, 440, 1, 60, 60.5, 0},
        {"manual a1 from a measured 435", "equal", "manual", 0, 435, 1, 72, 72 + 12 * std::log2(435.0 / 440.0),
         1200 * std::log2(442.0 / 435.0)},
    };
    for (const Row& r : rows) {
        TuningBench b;
        // Without a stored value, prepare() has to measure a1 from the A pipe given below.
        if (r.storedA1 > 0) {
            ASSERT_TRUE(b.store.set("originalAHz", std::to_string(r.storedA1)));
        }
        b.load();
        // Set after load(), which fills currentTuning itself.
        b.tuning.currentTuning.temperament = r.temperament;
        b.tuning.currentTuning.a1Mode = r.a1Mode;
        b.tuning.currentTuning.manualA1Hz = 442;
        const int rank = r.rank < 0 ? 1 : r.rank;
        std::vector<std::tuple<int, int, double, bool>> pipes{{1, 69, pitchOfHz(r.measuredA1), false}};
        // Where the row tests rank 1's own A, the list already holds that pipe.
        if (!(rank == 1 && r.note == 69)) pipes.emplace_back(rank, r.note, r.recorded, r.rank < 0);
        b.prepare(pipes);
        EXPECT_NEAR(b.tuning.pipeTuningOffset(rank, r.note), r.expected, 1e-9) << r.what;
    }
}

TEST(PipeTuning, OverrideAndRandomShares) {
    TuningBench b;
    b.load();
    // All four pipes are recorded in tune, those of rank 2 an octave up, so any offset left under
    // "equal" comes from the random share.
    b.prepare({{1, 60, 60, false}, {1, 69, 69, false}, {2, 60, 72, false}, {2, 69, 81, false}});
    b.tuning.currentTuning.temperament = "equal";
    EXPECT_NEAR(b.tuning.pipeTuningOffset(1, 60), 0, 1e-9);  // flue percent 0: no random share
    b.tuning.currentTuning.reedRandomPercent = 100;
    const double reed = b.tuning.pipeTuningOffset(2, 60);
    EXPECT_LE(std::fabs(reed), 6.0);
    b.tuning.currentTuning.reedRandomPercent = 50;
    // The random share is drawn once in prepare() and only scaled afterwards, so half the
    // percentage gives exactly half the offset without a new draw.
    EXPECT_NEAR(b.tuning.pipeTuningOffset(2, 60), reed / 2, 1e-12);
    EXPECT_NEAR(b.tuning.pipeTuningOffset(1, 60), 0, 1e-9);  // reed share does not touch flues
    // Replaces the whole result: the reed's random share is not added on top, and both ranks get
    // the same value.
    b.tuning.pitchCentsOverride = -25;
    for (int note : {60, 69}) {
        EXPECT_EQ(b.tuning.pipeTuningOffset(1, note), -25);
        EXPECT_EQ(b.tuning.pipeTuningOffset(2, note), -25);
    }
}

TEST(PipeTuning, MeasuredA1IsStoredAndThenPreferred) {
    TuningBench b;
    b.load();
    // Two A pipes (rank 1 unison, rank 2 an octave up) and one main-only A that must not count.
    b.prepare({{1, 69, pitchOfHz(439), false},
               {2, 69, 81 + 12 * std::log2(441.0 / 440.0), false},
               {1, 60, 60, false},
               {2, 60, 72 + 12 * std::log2(300.0 / 440.0), true}});
    // Midway between 439 and 441. The pipe of rank 2 is taken back by its octave before it counts
    // as 441 Hz.
    EXPECT_NEAR(b.tuning.originalA1().first, 440, 1e-9);
    EXPECT_TRUE(b.tuning.originalA1().second);
    EXPECT_EQ(b.store.get("originalAHz"), "440");
    // The stored value wins over new measurements.
    b.prepare({{1, 69, pitchOfHz(430), false}});
    EXPECT_EQ(b.tuning.originalA1(), std::make_pair(440.0, true));
}

TEST(PipeTuning, NoUsableAFallsBackTo440Unmeasured) {
    TuningBench b;
    b.load();
    // The one A here is main-only and cannot be used for measuring.
    b.prepare({{1, 60, 60, false}, {1, 69, 69, true}});
    EXPECT_EQ(b.tuning.originalA1(), std::make_pair(440.0, false));
    // The fallback is not stored. A stored 440 would be preferred over a real measurement in a
    // later run.
    EXPECT_EQ(b.store.get("originalAHz"), "");
    const auto line = b.tuning.tuningAppliedLine([] {});
    ASSERT_TRUE(line.has_value());
    // The main-only pipe is missing from the count as well, so one pipe is left.
    EXPECT_NE(line->find("original a1 440.00 Hz (not measured), 1 pipes"), std::string::npos);
}

TEST(PipeTuning, AppliedLineOncePerGenerationWithItsRequeue) {
    TuningBench b;
    b.load();
    int requeues = 0;
    int statusUpdates = 0;
    b.tuning.updateTuningStatus = [&] { ++statusUpdates; };
    // Nothing has been prepared yet, so there is no line, and the callback is not run either: the
    // count below is 1 after the first real line.
    EXPECT_FALSE(b.tuning.tuningAppliedLine([&] { ++requeues; }).has_value());  // generation 0
    b.prepare({{1, 69, pitchOfHz(435), false}, {1, 60, 60.2, false}});
    b.tuning.currentTuning.temperament = "equal";
    b.tuning.currentTuning.a1Mode = "fixed440";
    const auto line = b.tuning.tuningAppliedLine([&] { ++requeues; });
    ASSERT_TRUE(line.has_value());
    // The A recorded at 435 Hz has to rise by 19.79 cents and the C at 60.2 to fall by 20, which
    // gives the range. Wind and attraction show the organ's own 50 % and 80 %, as the relative
    // percentages are at their defaults.
    EXPECT_EQ(*line,
              "tuning applied: temperament=equal, a1 mode=fixed440, chosen a1 440.00 Hz, original a1 435.00 Hz"
              ", 2 pipes, correction -20.00 .. 19.79 cents, wind 50 %, attraction 80 % / 1235 ms"
              " [initialized=1, identity=" +
                  b.voicing.organSampleSetId + ", voicing identity=" + b.voicing.organSampleSetId +
                  ", stored tuning absent]");
    EXPECT_EQ(requeues, 1);
    // No prepare() came in between, so the same tuning is neither logged nor queued a second time.
    EXPECT_FALSE(b.tuning.tuningAppliedLine([&] { ++requeues; }).has_value());
    EXPECT_EQ(requeues, 1);
    EXPECT_EQ(statusUpdates, 1);
}

TEST(PipeTuning, SaveWaitsForTheLoadedStateAndReportsAFailedStore) {
    TuningBench b;
    b.tuning.currentTuning.temperament = "kellner";
    // Before loading, currentTuning holds no restored state, and saving it could overwrite what an
    // earlier run stored. The call therefore writes nothing.
    b.tuning.saveTuningSettings();
    EXPECT_EQ(b.store.get("tuning"), "");
    b.load();
    b.tuning.currentTuning.temperament = "kellner";
    b.tuning.saveTuningSettings();
    EXPECT_EQ(b.store.get("tuning"), settings::writeTuningSettings(b.tuning.currentTuning, b.voicing.organSampleSetId));

    // No organ is set on this store, so it cannot keep the document. Loading still works, which
    // leaves storing as the step that fails.
    settings::PreferenceStore noOrgan;
    settings::OrganVoicing v = b.voicing;
    settings::PipeTuning orphan(v, noOrgan);
    orphan.loadTuningState(&b.project, b.tmp.path());
    fixtures::CapturedDebugOutput debug;
    orphan.saveTuningSettings();
    EXPECT_EQ(debug.text(), "Sonnarius: organ tuning preferences not saved\n");
}

TEST(ParseStoredA1, WholeTextWithinRange) {
    // The whole text has to be a number, without leading spaces or a unit after it. The upper
    // limit of 550 is included, and "nan" is refused although number parsers commonly accept it.
    EXPECT_EQ(settings::parseStoredA1("440"), 440.0);
    EXPECT_EQ(settings::parseStoredA1("550"), 550.0);
    EXPECT_FALSE(settings::parseStoredA1("550.1"));
    EXPECT_FALSE(settings::parseStoredA1("440Hz"));
    EXPECT_FALSE(settings::parseStoredA1(" 440"));
    EXPECT_FALSE(settings::parseStoredA1(""));
    EXPECT_FALSE(settings::parseStoredA1("nan"));
}
