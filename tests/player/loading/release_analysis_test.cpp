/*
 * Checks the analysis that finds where a pipe's main recording can pass into each of its three
 * releases. measureReleases comes first and gives a window and a level for each release;
 * analyseReleaseMatch takes those measurements with the same main and releases, and gives a gain
 * for each release and, for some pipes, a table of matching frames. Sines of known phase and
 * amplitude let the expected values be worked out by hand. Two tests compare readSampleFrames with
 * a seeded pattern, and the last one runs both steps with a shared scratch and with fresh buffers
 * and wants equal results.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <numbers>

#include "player/loading/release_analysis.h"
#include "tests/support/common/pcm24_wav.h"
#include "tests/support/pages/stream_test_env.h"

using namespace sonnarius;
using namespace sonnarius::loading;

namespace {

// One rate for the whole test, so periods and window lengths follow from the pitch alone.
constexpr std::uint32_t kRate = 48000;

// Equal temperament on the MIDI scale: 69 gives 440 Hz and 12 steps double it, so 72 gives about
// 523 Hz. The pitch is a double, so values between two notes work too.
double frequencyOf(double pitch) { return 440.0 * std::pow(2.0, (pitch - 69.0) / 12.0); }

// A resident stereo sine at the pipe's frequency: amplitude `a`, phase `phase` at frame `at`.
SampleData sine(double pitch, std::uint64_t frames, double a, double phase, std::uint64_t at = 0,
                std::uint32_t cue = 0) {
    samples::WavRecording r;
    r.rate = kRate;
    r.channels = 2;
    r.bits = 24;
    r.pitch = pitch;
    r.cue = cue;
    // Interleaved stereo: frame f sits at 2f and 2f + 1, so the buffer needs two floats for each
    // frame.
    r.frames.resize(2 * frames);
    // Phase advance in radians from one frame to the next; at pitch 60 a full turn takes about
    // 183.5 frames.
    const double w = 2 * std::numbers::pi * frequencyOf(pitch) / kRate;
    for (std::uint64_t f = 0; f < frames; ++f) {
        // Both counters become double before the subtraction. They are unsigned, so with `at` 1000
        // and f 0 an integer difference would wrap to a huge number instead of giving -1000.
        const float v = static_cast<float>(a * std::cos(w * (double(f) - double(at)) + phase));
        r.frames[2 * f] = r.frames[2 * f + 1] = v;
    }
    return SampleData(std::move(r));
}

}  // namespace

TEST(ReleaseAnalysis, PointsFallWhereThePhasesMatchAndGainsAreTheLevelRatios) {
    const double pitch = 60;  // 261.6 Hz
    const double period = kRate / frequencyOf(pitch);
    // The main has phase 0 at frame 0, so a release's offset is directly the main phase its points
    // must have. Offset 1.0 puts the first match near 1.0 / (2 * pi) * 183.5 = 29 frames, and the
    // next ones a period apart.
    SampleData main = sine(pitch, 24000, 0.4, 0.0);
    // Each release starts at its cue with a known phase offset against the main's frame 0.
    const double offsets[3] = {0.0, 1.0, -2.0};
    // The expected gain is the main's 0.4 divided by these and capped at 1: 0.8 gives 0.5, 0.4
    // gives 1, and 0.2 would give 2 but is held at 1.
    const double amplitudes[3] = {0.8, 0.4, 0.2};
    // `at` and the cue are the same frame, so the stated phase is the one at the cue and not the
    // one at the start of the recording.
    SampleData r0 = sine(pitch, 20000, amplitudes[0], offsets[0], 1000, 1000);
    SampleData r1 = sine(pitch, 20000, amplitudes[1], offsets[1], 3000, 3000);
    SampleData r2 = sine(pitch, 20000, amplitudes[2], offsets[2], 0, 0);
    const ReleaseRefs refs{&r0, &r1, &r2};
    const ReleaseMeasurements m = measureReleases(main, refs);
    const samples::ReleaseMatchData match = analyseReleaseMatch(main, m, refs);
    EXPECT_EQ(match.analysed, 1);
    // A quarter of a period, floor(45.87) = 45 frames, is the tolerance both for a point's place
    // and for the distance between points.
    const std::uint64_t step = static_cast<std::uint64_t>(std::floor(period * 0.25));
    for (int i = 0; i < 3; ++i) {
        // Three periods rounded up to whole frames: 3 * 48000 / 261.6 = 550.4, so 551.
        EXPECT_EQ(m[i].windowFrames, static_cast<std::uint64_t>(std::ceil(3.0 * kRate / frequencyOf(pitch)))) << i;
        EXPECT_NEAR(m[i].level, 0.5, 0.05) << i;  // a pure tone under a Hann window
        EXPECT_NEAR(match.gain[i], std::min(1.0, 0.4 / amplitudes[i]), 0.02) << i;
        const auto& points = match.points[i];
        // The main holds about 130 periods, so a point in each period gives far more than 20.
        // Without this check an empty table would pass the loop below unnoticed.
        ASSERT_GT(points.size(), 20u) << i;
        for (std::size_t k = 0; k < points.size(); ++k) {
            // The main's phase at the point equals the release's phase at its cue.
            const double cycles = points[k].frame / period - offsets[i] / (2 * std::numbers::pi);
            // Distance to the nearest whole cycle in either direction, turned back into frames.
            // Taking the plain fraction would count a point just before a whole cycle as almost a
            // full period off.
            const double off = std::abs(cycles - std::round(cycles)) * period;
            EXPECT_LE(off, double(step)) << "release " << i << " point " << k << " frame " << points[k].frame;
            // The first point has no predecessor, and k - 1 would wrap at 0.
            if (k > 0) {
                EXPECT_NEAR(points[k].frame - points[k - 1].frame, period, step) << i;
            }
            EXPECT_NEAR(points[k].levelRatio, std::min(1.0, 0.4 / amplitudes[i]), 0.02) << i;
        }
    }
}

TEST(ReleaseAnalysis, EdgeCases) {
    struct Case {
        const char* name;
        double pitch;
        std::uint32_t releaseCue;  // of R1; R0 and R2 start at 0
        std::vector<samples::SampleLoop> loops;
        // Whether points are expected, for all three releases at once: a cue at the end of R1
        // leaves R0 and R2 without tables too.
        bool tables;
        // 0 means that no limit is checked. 6001 lets a point fall on frame 6000, the largest loop
        // end, but not after it.
        std::uint32_t lastFrameBelow;
    };
    const Case cases[] = {
        {"cue at the end: window 0, no tables", 60, 20000, {}, false, 0},
        {"523 Hz: gains only", 72, 0, {}, false, 0},
        {"loops: up to the largest loop end", 60, 0, {{1000, 3000}, {2000, 6000}}, true, 6001},
    };
    for (const Case& c : cases) {
        SampleData main = sine(c.pitch, 24000, 0.4, 0.0);
        main.loops = c.loops;
        SampleData r0 = sine(c.pitch, 20000, 0.8, 0.5);
        SampleData r1 = sine(c.pitch, 20000, 0.8, 0.5, c.releaseCue, c.releaseCue);
        SampleData r2 = sine(c.pitch, 20000, 0.8, 0.5);
        const ReleaseRefs refs{&r0, &r1, &r2};
        const ReleaseMeasurements m = measureReleases(main, refs);
        const samples::ReleaseMatchData match = analyseReleaseMatch(main, m, refs);
        EXPECT_EQ(match.analysed, 1) << c.name;
        // R0's gain is measured even in the cases that get no tables: 0.4 / 0.8 = 0.5.
        EXPECT_NEAR(match.gain[0], 0.5, 0.02) << c.name;
        // With its cue at frame 20000 of 20000, R1 has nothing left to measure and keeps a gain of
        // exactly 1. In the other cases R1 is built just like R0, so the two gains must be equal
        // and not merely close.
        EXPECT_EQ(match.gain[1], c.releaseCue == 20000 ? 1.0f : match.gain[0]) << c.name;
        for (int i = 0; i < 3; ++i) {
            EXPECT_EQ(!match.points[i].empty(), c.tables) << c.name << " release " << i;
            if (c.lastFrameBelow != 0 && !match.points[i].empty()) {
                EXPECT_LT(match.points[i].back().frame, c.lastFrameBelow) << c.name;
            }
        }
    }
    // A main under 64 frames leaves everything at its defaults.
    SampleData tiny = sine(60, 63, 0.4, 0.0);
    SampleData r = sine(60, 20000, 0.8, 0.0);
    // One recording can stand for all three releases, since the length of the main is what counts
    // here.
    const ReleaseRefs refs{&r, &r, &r};
    const samples::ReleaseMatchData none = analyseReleaseMatch(tiny, measureReleases(tiny, refs), refs);
    EXPECT_EQ(none, samples::ReleaseMatchData{});
}

TEST(ReleaseAnalysis, StreamedRecordingsAreReadFromTheirFileNotThroughThePageTables) {
    snstream::testing::StreamTestEnv env;
    fixtures::WavSpec spec;
    spec.frames = 70000;
    spec.cue = 40000;
    // The file's pattern comes from this seed, so patternValue below has to be given the same one.
    spec.seed = 4;
    const auto file = env.wav("R1/60.wav", spec);
    SampleData streamed;
    streamed.source = env.make(file, false, true);  // pages deferred: none resident
    streamed.channels = 2;
    const std::vector<float> frames = readSampleFrames(streamed, 39990, 20);
    // 20 frames of two channels. The loop indexes up to 39, so a shorter result has to stop the
    // test here.
    ASSERT_EQ(frames.size(), 40u);
    for (std::uint64_t f = 0; f < 20; ++f)
        for (std::uint32_t c = 0; c < 2; ++c)
            EXPECT_EQ(frames[2 * f + c], fixtures::patternValue(39990 + f, c, 4)) << f;
    EXPECT_EQ(readSampleFrames(streamed, 69990, 100).size(), 20u);  // clipped to the recording
    // A start exactly at the end is accepted and gives an empty result.
    EXPECT_TRUE(readSampleFrames(streamed, 70000, 10).empty());
}

// Frames that an initial page the Source keeps resident holds come from that page, not from the
// file again (a start from the startup cache reads no recording for them): here the file is gone.
TEST(ReleaseAnalysis, FramesOfAResidentInitialPageComeFromThePage) {
    snstream::testing::StreamTestEnv env;
    fixtures::WavSpec spec;
    spec.frames = 70000;
    spec.seed = 5;
    const auto file = env.wav("Main/60.wav", spec);
    SampleData main;
    main.source = env.make(file, true);
    main.channels = 2;
    // This has to hold before the file is removed, because the frames read below, 1000 to 1029,
    // are to come from page 0.
    ASSERT_TRUE(main.source->isPageResident(0));
    std::filesystem::remove(file);
    const std::vector<float> frames = readSampleFrames(main, 1000, 30);
    ASSERT_EQ(frames.size(), 60u);
    for (std::uint64_t f = 0; f < 30; ++f)
        for (std::uint32_t c = 0; c < 2; ++c) EXPECT_EQ(frames[2 * f + c], fixtures::patternValue(1000 + f, c, 5)) << f;
}

// The loader keeps one scratch for the whole organ: what a longer or a different recording left
// in it must not reach the next analysis.
TEST(ReleaseAnalysis, AReusedScratchGivesTheSameResultsAsFreshBuffers) {
    snstream::testing::StreamTestEnv env;
    struct Pipe {
        SampleData main, r0, r1, r2;
    };
    // Rate, pitch and cue are set on the SampleData by hand. The audio is the seeded pattern and
    // not a tone, which is enough because the two runs are only compared with each other.
    const auto streamed = [&env](const std::string& name, double pitch, std::uint64_t frames, std::uint32_t cue,
                                 std::uint32_t seed, bool isMain) {
        fixtures::WavSpec spec;
        spec.frames = frames;
        spec.seed = seed;
        SampleData d;
        d.source = env.make(env.wav(name, spec), isMain);
        d.channels = 2;
        d.rate = kRate;
        d.pitch = pitch;
        d.cue = cue;
        return d;
    };
    std::vector<Pipe> pipes;
    // Streamed (read through the scratch's own buffers), a long one before shorter ones.
    struct Streamed {
        double pitch;
        std::uint32_t frames, seed;
    };
    // The lengths go down and up again, 90000, 30000 and 60000, so what a long recording left in a
    // buffer can reach past the end of the shorter one after it.
    for (const auto& [pitch, frames, seed] : {Streamed{48.0, 90000, 1}, Streamed{60.0, 30000, 2}, Streamed{53.0, 60000, 3}}) {
        const std::string tag = std::to_string(seed);
        // Seeds spaced by 10 give each recording its own content, so data mixed up between the
        // main and its releases can show in the results.
        Pipe p{streamed("Main/" + tag + ".wav", pitch, frames, 0, seed, true),
               streamed("R0/" + tag + ".wav", pitch, 20000, 500, seed + 10, false),
               streamed("R1/" + tag + ".wav", pitch, 15000, 0, seed + 20, false),
               streamed("R2/" + tag + ".wav", pitch, 25000, 9000, seed + 30, false)};
        p.main.loops = {{1000, frames - 2000}};
        pipes.push_back(std::move(p));
    }
    // Resident sines: only the sums and tables come from the scratch.
    pipes.push_back({sine(57, 40000, 0.4, 0.0), sine(57, 20000, 0.8, 1.0, 700, 700), sine(57, 20000, 0.3, -1.0),
                     sine(57, 20000, 0.6, 2.0, 100, 100)});
    pipes.push_back({sine(45, 12000, 0.2, 0.3), sine(45, 9000, 0.8, 0.0), sine(45, 9000, 0.3, 0.5),
                     sine(45, 9000, 0.1, 0.2)});

    // Declared outside both loops, so it carries its contents from pipe to pipe and into the
    // second pass; a new one for each pipe would leave nothing to test.
    ReleaseAnalysisScratch shared;
    bool anyPoints = false;
    for (int pass = 0; pass < 2; ++pass) {
        for (std::size_t i = 0; i < pipes.size(); ++i) {
            // The second pass runs backwards, so pipes meet the leftovers of other neighbours: the
            // 30000-frame main follows the 90000-frame one at first and the 60000-frame one later.
            const Pipe& p = pipes[pass == 0 ? i : pipes.size() - 1 - i];
            const ReleaseRefs refs{&p.r0, &p.r1, &p.r2};
            const ReleaseMeasurements fresh = measureReleases(p.main, refs);
            const samples::ReleaseMatchData freshMatch = analyseReleaseMatch(p.main, fresh, refs);
            const ReleaseMeasurements reused = measureReleases(p.main, refs, shared);
            const samples::ReleaseMatchData reusedMatch = analyseReleaseMatch(p.main, reused, refs, shared);
            // Exact equality and no tolerance: both runs do the same work on the same input, so a
            // difference of any size means that old contents got in.
            EXPECT_EQ(reused, fresh) << "pass " << pass << " pipe " << i;
            EXPECT_EQ(reusedMatch, freshMatch) << "pass " << pass << " pipe " << i;
            EXPECT_EQ(freshMatch.analysed, 1);
            for (const auto& points : freshMatch.points) anyPoints = anyPoints || !points.empty();
        }
    }
    EXPECT_TRUE(anyPoints);  // the comparison covered the phase search, not only the gains
}
