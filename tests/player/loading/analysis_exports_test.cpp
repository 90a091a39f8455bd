/*
 * Runs the sample analyses and table exports on synthetic recordings and compares them with
 * results worked out by hand or by a slower direct calculation. Sines held in memory feed the FFT,
 * band, window and repitch checks. The export checks build a set on WAV files in a temporary
 * folder, write a table, then hand its bytes to the parser for that table. The last tests run the
 * band profiling done at load over whole note maps and compare its profiles with those of the
 * export's own analysis.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <numbers>
#include <random>

#include "common/quality_table.h"
#include "player/loading/analysis_exports.h"
#include "player/samples/container_registry.h"
#include "player/samples/sample_tables.h"
#include "tests/support/common/blocked_writes.h"
#include "tests/support/common/temp_folder.h"
#include "tests/support/pages/stream_test_env.h"

using namespace sonnarius;
using namespace sonnarius::loading;

namespace {

// A resident stereo recording: a sine of `hz` at amplitude `a` (0: silence).
SampleData tone(double hz, double a, std::uint64_t frames, std::uint32_t rate = 48000) {
    // The samples are interleaved: frame f occupies floats 2f and 2f + 1, so the vector holds
    // twice the frame count. Both channels get the same value, which leaves peak and RMS equal to
    // those of a single sine.
    samples::WavRecording r;
    r.rate = rate;
    r.channels = 2;
    r.bits = 24;
    r.frames.resize(2 * frames);
    for (std::uint64_t f = 0; f < frames; ++f)
        r.frames[2 * f] = r.frames[2 * f + 1] =
            static_cast<float>(a * std::sin(2 * std::numbers::pi * hz * double(f) / rate));
    return SampleData(std::move(r));
}

}  // namespace

// Compares the transform with the plain sum over j of x[j]·e^(-2πijk/N). That fixes the sign of
// the exponent and the absence of any 1/N scaling, on which the band power calculation further
// down relies. The fixed seed keeps the input the same from run to run.
TEST(AnalysisExports, FftMatchesTheDefinition) {
    std::mt19937 random(3);
    std::uniform_real_distribution<double> value(-1, 1);
    std::vector<std::complex<double>> x(64);
    for (auto& v : x) v = {value(random), value(random)};
    std::vector<std::complex<double>> fast = x;
    // The transform overwrites its argument, so x stays untouched as the input for the direct sum.
    forwardFft(fast);
    for (std::size_t k = 0; k < x.size(); ++k) {
        std::complex<double> sum;
        for (std::size_t j = 0; j < x.size(); ++j)
            sum += x[j] * std::polar(1.0, -2 * std::numbers::pi * double(j * k) / double(x.size()));
        EXPECT_NEAR(std::abs(fast[k] - sum), 0.0, 1e-9) << k;
    }
}

// Byte 0 of the result is the crest factor in quarter decibels and byte 1 + b belongs to band b. A
// band's byte is -20 log10 of its share of the power, so 0 means the whole signal and larger codes
// mean less.
TEST(AnalysisExports, BandsOfASineAndOfSilence) {
    const SampleData sine = tone(1000, 0.5, 70000);
    const auto bands = analyseBands(sine, 0, 65536);
    ASSERT_TRUE(bands.has_value());
    EXPECT_EQ((*bands)[0], 12);       // 80 log10(sqrt 2): a sine's peak over its RMS
    EXPECT_EQ((*bands)[1 + 8], 0);    // 920 to 1080 Hz holds it all
    // A code above 60 means a share below a thousandth: -20 log10(0.001) = 60.
    EXPECT_GT((*bands)[1 + 20], 60);  // 6400 to 7700 Hz: nothing
    EXPECT_FALSE(analyseBands(tone(1000, 0, 70000), 0, 65536).has_value());
    // 255 frames are too few for an analysis, however strong the signal, and the result is empty
    // just as it is for silence.
    EXPECT_FALSE(analyseBands(sine, 0, 255).has_value());
}

// Gives bandWindow a recording's length, loops and cue and checks the start and length it picks.
// In the second case 20000 + 8192 = 28192 lies beyond 25000 frames, so the start moves back to
// 16808. The release window of 4800 frames is 100 ms at 48 kHz and is not rounded to a power of
// two.
TEST(AnalysisExports, BandWindows) {
    struct Case {
        const char* name;
        std::uint64_t frames;
        std::vector<samples::SampleLoop> loops;
        bool isMain;
        std::uint32_t cue;
        std::uint64_t start, length;
    };
    const Case cases[] = {
        {"one loop of 3000 frames: 8192 from the loop start", 100000, {{20000, 23000}}, true, 0, 20000, 8192},
        {"moved back when the sample ends earlier", 25000, {{20000, 23000}}, true, 0, 25000 - 8192, 8192},
        {"no loops: from half a second", 200000, {}, true, 0, 24000, 65536},
        {"short: cut, then a power of two", 10000, {}, true, 0, 0, 8192},
        {"release: 100 ms from the cue", 100000, {}, false, 1000, 1000, 4800},
        {"release cue at the end: nothing", 100000, {}, false, 100000, 100000, 0},
    };
    for (const Case& c : cases) {
        // The tone's content plays no part in the expected values; length, loops, cue and the 48
        // kHz rate decide the window.
        SampleData d = tone(100, 0.5, c.frames);
        d.loops = c.loops;
        d.cue = c.cue;
        const auto [start, length] = bandWindow(d, c.isMain);
        EXPECT_EQ(start, c.start) << c.name;
        EXPECT_EQ(length, c.length) << c.name;
    }
}

// The quality is a level in decibels where lower is better, and -200 stands for recordings that
// give no measurement: silent ones and those too short. The 8000 Hz tone must come out more than
// 40 dB worse than the 200 Hz one.
TEST(AnalysisExports, RepitchQualityFollowsTheImagesTwoPointInterpolationLeaves) {
    const float low = repitchQuality(tone(200, 0.5, 40000), 0);
    const float high = repitchQuality(tone(8000, 0.5, 40000), 0);
    EXPECT_LT(low, -66);  // a low tone: two-point interpolation is clean enough
    EXPECT_GT(high, low + 40);
    EXPECT_EQ(repitchQuality(tone(200, 0, 40000), 0), -200);
    EXPECT_EQ(repitchQuality(tone(200, 0.5, 1000), 0), -200);  // under 1024 frames
}

// One set with a Main and three releases goes through the three exporters in turn. Bands and
// derived values are written once per set, hence one entry, while repitch quality is written per
// recording, hence four.
TEST(AnalysisExports, TablesAreReadBackByTheirReaders) {
    snstream::testing::StreamTestEnv env;
    fixtures::WavSpec spec;
    spec.frames = 40000;
    spec.loops = {{5000, 30000}};
    spec.cue = 0;
    const auto mainFile = env.wav("samples/P8/Main/60.wav", spec);
    // The same spec now describes the releases: no loop, and a cue at frame 1000. The Main file
    // has already been written with its loop, so it is not affected.
    spec.loops.clear();
    spec.cue = 1000;
    LoadedRanks ranks;
    auto set = std::make_unique<PipeSampleSet>();
    set->main.source = env.make(mainFile, true);
    set->main.rate = 48000;
    set->main.channels = 2;
    set->main.loops = {{5000, 30000}};
    set->mainFile = mainFile;
    SampleData* releases[3] = {&set->r0, &set->r1, &set->r2};
    const char* names[3] = {"R0", "R1", "R2"};
    for (int i = 0; i < 3; ++i) {
        spec.seed = static_cast<std::uint32_t>(i + 1);
        releases[i]->source = env.make(env.wav(std::string("samples/P8/") + names[i] + "/60.wav", spec), false);
        releases[i]->rate = 48000;
        releases[i]->channels = 2;
        releases[i]->cue = 1000;
    }
    // Values that differ from a fresh match and that a float holds exactly, so the comparison
    // after the round trip can be for equality.
    set->match.analysed = 1;
    set->match.gain = {0.5f, 0.25f, 1.0f};
    set->match.points[0] = {{100, 0.5f}};
    // From here on the set belongs to ranks and `set` is null; the later check has to reach the
    // match through ranks.
    ranks[1][60].sets[0] = std::move(set);

    ExportCounts bands;
    // An exporter returns an empty string on success and a message otherwise. The test stops here
    // on failure because the steps below read the file.
    ASSERT_EQ(exportBandProfiles(ranks, env.folder / "bands.tbl", bands), "");
    std::map<std::string, samples::BandProfile> profiles;
    const std::string bandBytes = fixtures::readWholeFile(env.folder / "bands.tbl");
    ASSERT_TRUE(
        samples::parseBandTable(reinterpret_cast<const std::uint8_t*>(bandBytes.data()), bandBytes.size(), profiles));
    ASSERT_EQ(profiles.size(), 1u);
    // One bit per layer, from bit 0: Main, R0, R1, R2. All four were analysed.
    EXPECT_EQ(profiles.begin()->second.mask, 0xF);
    EXPECT_EQ(bandExportLine(bands), "band profiles: 1 samples, 4 layers analysed, 0 without usable signal");

    ExportCounts quality;
    ASSERT_EQ(exportRepitchQuality(ranks, env.folder / "quality.tbl", quality), "");
    std::map<std::string, float> values;
    const std::string qualityBytes = fixtures::readWholeFile(env.folder / "quality.tbl");
    ASSERT_TRUE(
        parseQualityTable(reinterpret_cast<const std::uint8_t*>(qualityBytes.data()), qualityBytes.size(), values));
    EXPECT_EQ(values.size(), 4u);
    EXPECT_EQ(quality.records, 4u);

    ExportCounts derived;
    ASSERT_EQ(exportDerivedValues(ranks, env.folder / "samples", env.folder / "derived.tbl", derived), "");
    std::vector<samples::NamedPhaseRecord> records;
    const std::string derivedBytes = fixtures::readWholeFile(env.folder / "derived.tbl");
    ASSERT_TRUE(samples::parsePhaseTable(reinterpret_cast<const std::uint8_t*>(derivedBytes.data()),
                                         derivedBytes.size(), records));
    ASSERT_EQ(records.size(), 1u);
    // The record is named by the path relative to the sample folder passed in, in lower case:
    // samples/P8/Main/60.wav becomes p8/main/60.wav.
    EXPECT_EQ(records[0].name, "p8/main/60.wav");
    EXPECT_EQ(records[0].record.match, ranks[1][60].sets[0]->match);

    // A failed write keeps the previous table.
    {
        // The inner block ends the fixture's life before the old table is read back below.
        fixtures::UnwritableFolder full(env.folder.path());
        EXPECT_NE(exportDerivedValues(ranks, env.folder / "samples", env.folder / "derived.tbl", derived), "");
    }
    EXPECT_EQ(fixtures::readWholeFile(env.folder / "derived.tbl"), derivedBytes);
}

// A layer is marked when its quality lies above -199 dB and does not exceed the threshold, which
// is first held within -200 to 0 dB. The summary line reports the threshold after that limiting.
TEST(AnalysisExports, TwoPointMarking) {
    snstream::testing::StreamTestEnv env;
    fixtures::WavSpec spec;
    spec.frames = 3000;
    spec.loops = {{100, 2000}};
    LoadedRanks ranks;
    auto set = std::make_unique<PipeSampleSet>();
    set->main.source = env.make(env.wav("P8/Main/60.wav", spec), true);
    set->mainOnly = true;
    // Taken before the set moves into ranks, since `set` is null afterwards. The reference to main
    // stays valid, because the move hands over the pointer and leaves the object where it is.
    const std::string key = samples::containerKeyForPath(set->main.source->path());
    SampleData& main = set->main;
    ranks[1][60].sets[0] = std::move(set);
    struct Case {
        float quality;
        double threshold;
        bool marked;
    };
    // With a threshold of 10 the limit is 0, so -1 is marked and 5 is not. NAN fails the
    // comparisons and stays unmarked, as does -200, the value for recordings without a
    // measurement.
    const Case cases[] = {{-66, -66, true},   {-65.9f, -66, false}, {-199, -66, false},
                          {-200, -66, false}, {-198.9f, -66, true}, {NAN, -66, false},
                          {-1, 10, true},     {5, 10, false},       {-199.5f, -500, false}};
    for (const Case& c : cases) {
        TwoPointCounts counts;
        TwoPointOptions options;
        options.thresholdDb = c.threshold;
        markTwoPointLayers(ranks, {{key, c.quality}}, options, counts);
        // The same layer serves all cases, so an unmarked case after a marked one also shows that
        // the earlier mark is cleared.
        EXPECT_EQ(main.twoPoint, c.marked ? 1 : 0) << c.quality << " at " << c.threshold;
        EXPECT_EQ(counts.uses, 1u);
        EXPECT_EQ(counts.marked, c.marked ? 1u : 0u);
    }
    TwoPointOptions options;
    EXPECT_EQ(twoPointSummaryLine({3, 1}, options),
              "repitch quality: 1 of 3 sample uses with two-point interpolation (threshold -66 dB, quiet releases "
              "-60 dBFS)");
    // A threshold of 10 is printed as 0, and an amplitude of 0, which has no decibel value, is
    // printed as off.
    options.thresholdDb = 10;
    options.quietReleaseAmplitude = 0;
    EXPECT_EQ(twoPointSummaryLine({0, 0}, options),
              "repitch quality: 0 of 0 sample uses with two-point interpolation (threshold 0 dB, quiet releases off)");
    options.thresholdDb = -500;
    EXPECT_NE(twoPointSummaryLine({0, 0}, options).find("threshold -200 dB"), std::string::npos);
}

// An organ of plain recordings has no band table: at load each set is analysed as the band export
// would analyse it, so a low pipe lands in a low band and a high pipe in a high one. A profile a
// mounted table recorded stays, and a silent set keeps none (its pipe falls back to its
// fundamental).
TEST(AnalysisExports, LoadGivesEverySetWithoutARecordedProfileItsOwn) {
    // Builds a set with a looped Main and three releases at half its amplitude. An amplitude of 0
    // makes all four layers silent.
    const auto pipe = [](double hz, double amplitude) {
        auto set = std::make_unique<PipeSampleSet>();
        set->main = tone(hz, amplitude, 30000);
        set->main.loops = {{10000, 28000}};
        for (SampleData* r : {&set->r0, &set->r1, &set->r2}) *r = tone(hz, amplitude / 2, 12000);
        return set;
    };
    std::map<int, NoteSampleSets> notes;
    notes[36].sets[0] = pipe(65.4, 0.5);
    notes[96].sets[0] = pipe(2093, 0.5);
    notes[60].sets[0] = pipe(261.6, 0);
    notes[72].sets[0] = pipe(523.3, 0.5);
    // Marks band 3, 300 to 400 Hz, as the strongest. The recording at note 72 is 523.3 Hz, which
    // falls in band 5, so an analysis that replaced this profile would show.
    samples::BandProfile recorded;
    recorded.mask = 1;
    recorded.slots[0][1 + 3] = 0;
    // Marks the lookup as already answered, so bandProfile() returns the cached profile and the
    // load analysis counts the set as recorded.
    notes[72].sets[0]->bandProfileLookedUp = true;
    notes[72].sets[0]->cachedBandProfile = recorded;
    notes[84].sets[0] = std::make_unique<PipeSampleSet>();  // no recording: nothing to analyse

    BandProfilingCounts counts;
    analyseUnrecordedBandProfiles(notes, counts);
    // Note 72 is recorded, 36 and 96 are analysed with four layers each, and 60 is silent. The
    // empty set at 84 appears in none of the counts.
    EXPECT_EQ(counts.recorded, 1u);
    EXPECT_EQ(counts.analysed, 2u);
    EXPECT_EQ(counts.silent, 1u);
    EXPECT_EQ(counts.failed, 0u);
    EXPECT_EQ(counts.layers, 8u);

    // The band with the smallest code: the one the voice engine takes as the pipe's dominant band.
    const auto dominant = [](const samples::BandProfile& p, int variant) {
        // Byte 0 is the crest factor, not a band, so the search starts at byte 1 and the result is
        // counted from there.
        const auto& slot = p.slots[static_cast<std::size_t>(variant)];
        return std::min_element(slot.begin() + 1, slot.end()) - (slot.begin() + 1);
    };
    struct Case {
        int note;
        long band;  // 65.4 Hz: 0 to 100 Hz; 2093 Hz: 2000 to 2320 Hz (band 13)
    };
    for (const Case c : {Case{36, 0}, Case{96, 13}}) {
        PipeSampleSet& set = *notes[c.note].sets[0];
        const samples::BandProfile* profile = set.bandProfile();
        ASSERT_NE(profile, nullptr) << c.note;
        EXPECT_EQ(profile->mask, 0xF) << c.note;
        for (int v = 0; v < 4; ++v) EXPECT_EQ(dominant(*profile, v), c.band) << c.note << " variant " << v;
        ExportCounts exported;
        EXPECT_EQ(*profile, analyseBandProfile(set, exported)) << "the export's profile of note " << c.note;
    }
    EXPECT_EQ(*notes[72].sets[0]->bandProfile(), recorded);
    EXPECT_EQ(notes[60].sets[0]->bandProfile(), nullptr);
    EXPECT_EQ(notes[84].sets[0]->bandProfile(), nullptr);
}

// The analyser transforms both channels at once on split arrays; its bytes are those of the
// analysis done channel by channel as written (Hann window over n, power of bins 1..N/2-1, Bark
// bands below 15,500 Hz), for channels that differ and a window that is not a power of two.
TEST(AnalysisExports, BandAnalyserMatchesTheChannelByChannelAnalysis) {
    constexpr std::uint64_t kFrames = 6000;
    SampleData d = tone(440, 0.3, kFrames);
    std::mt19937 random(9);
    std::uniform_real_distribution<float> noise(-0.05f, 0.05f);
    for (std::uint64_t f = 0; f < kFrames; ++f) {
        // The right channel is replaced by a 3100 Hz sine while the left keeps 440 Hz plus noise,
        // so a mistake in separating the two spectra changes the bytes.
        d.frames[2 * f + 1] = static_cast<float>(0.2 * std::sin(2 * std::numbers::pi * 3100 * double(f) / 48000));
        d.frames[2 * f] += noise(random);
    }
    const std::uint64_t start = 700, n = 4800, N = 8192;
    const double edges[25] = {0,    100,  200,  300,  400,  510,  630,  770,  920,  1080, 1270,  1480, 1720,
                              2000, 2320, 2700, 3150, 3700, 4400, 5300, 6400, 7700, 9500, 12000, 15500};
    double W = 0, sumSquares = 0, peak = 0;
    // The sum of the squared window values. Dividing the bin power by it takes out the level the
    // window removes.
    for (std::uint64_t j = 0; j < n; ++j) W += std::pow(0.5 - 0.5 * std::cos(2 * std::numbers::pi * j / (n - 1)), 2);
    std::vector<double> power(N / 2, 0.0);
    for (int c = 0; c < 2; ++c) {
        // The N values start at zero and the first n are filled, so the transform sees the window
        // padded with zeros from 4800 to 8192.
        std::vector<std::complex<double>> x(N);
        for (std::uint64_t j = 0; j < n; ++j) {
            const double v = d.frames[2 * (start + j) + c];
            // Peak and RMS come from the samples before windowing and run over both channels
            // together.
            sumSquares += v * v;
            peak = std::max(peak, std::abs(v));
            x[j] = v * (0.5 - 0.5 * std::cos(2 * std::numbers::pi * j / (n - 1)));
        }
        forwardFft(x);
        // The factor 2 adds the mirrored negative frequencies and the last division by 2 averages
        // the channels. Bin 0 and the bin at N/2 are left out.
        for (std::uint64_t k = 1; k < N / 2; ++k) power[k] += std::norm(x[k]) * 2 / (double(N) * W) / 2;
    }
    double bands[24] = {}, total = 0;
    // Bins are 48000 / 8192 = 5.86 Hz apart, so the last one below 15,500 Hz is 2645, at about
    // 15,498 Hz.
    for (std::uint64_t k = 1; k < N / 2 && k * 48000.0 / N < 15500; ++k) {
        const double f = k * 48000.0 / N;
        for (int b = 0; b < 24; ++b)
            if (edges[b] <= f && f < edges[b + 1]) bands[b] += power[k];
        total += power[k];
    }
    std::array<std::uint8_t, 25> expected{};
    expected[0] = static_cast<std::uint8_t>(std::round(80 * std::log10(peak / std::sqrt(sumSquares / (2.0 * n)))));
    for (int b = 0; b < 24; ++b) {
        const double share = bands[b] / total;
        // 255 is kept for bands with practically no power, and other codes stop at 254. A share of
        // 0.1 gives 20.
        expected[1 + b] =
            share <= 1e-13 ? 255 : static_cast<std::uint8_t>(std::min(254.0, std::round(-20 * std::log10(share))));
    }
    BandAnalyser analyser;
    EXPECT_EQ(analyser.analyse(d, start, n), expected);
    EXPECT_EQ(analyser.analyse(d, start, n), expected);  // again, from the kept tables
    EXPECT_EQ(analyseBands(d, start, n), expected);
}

// A rank's worth of sets is shared out among helper threads; each set still gets the profile its
// own analysis gives, and the counts add up.
TEST(AnalysisExports, SetsAnalysedOnHelperThreadsGetTheirOwnProfiles) {
    std::map<int, NoteSampleSets> notes;
    for (int note = 36; note < 76; ++note) {
        auto set = std::make_unique<PipeSampleSet>();
        set->main = tone(440 * std::pow(2.0, (note - 69) / 12.0), 0.4, 20000);
        set->r1 = tone(880 * std::pow(2.0, (note - 69) / 12.0), 0.2, 6000);
        // note % 3 spreads the sets over the three slots of a note, so the analysis has to visit
        // slots other than the first.
        notes[note].sets[note % 3] = std::move(set);
    }
    BandProfilingCounts counts;
    analyseUnrecordedBandProfiles(notes, counts);
    EXPECT_EQ(counts.analysed, 40u);
    // 40 sets with two recordings each, Main and R1; the absent R0 and R2 are not counted.
    EXPECT_EQ(counts.layers, 80u);
    for (auto& [note, sets] : notes) {
        PipeSampleSet& set = *sets.sets[static_cast<std::size_t>(note % 3)];
        ASSERT_NE(set.bandProfile(), nullptr) << note;
        ExportCounts alone;
        EXPECT_EQ(*set.bandProfile(), analyseBandProfile(set, alone)) << note;
        EXPECT_EQ(set.bandProfile()->mask, 0x5) << note;  // Main and R1
    }
}
