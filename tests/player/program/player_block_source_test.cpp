// The player's block callback in benchmark mode: every callback is one engine block, with the MIDI
// file's events applied inside it at their frames, and the piece starts after the warm-up.
#include "player/program/player_block_source.h"

#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <vector>

#include "player/engine/voice/declared_samples.h"
#include "player/logic/bridge_wiring.h"
#include "player/logic/organ_routing.h"
#include "player/organ/organ_json.h"
#include "player/organ/organ_project.h"
#include "tools/demo/demo_organ.h"
#include "tools/demo/demo_organ_plan.h"

namespace sonnarius::program {
namespace {

std::uint64_t noClock() { return 0; }

// One key: down at frame 1000, up at 30000.
const std::vector<midifile::MidiNoteEvent> kOneKey = {{1000, 60, 0, 0, 1, 0}, {30000, 60, 0, 0, 0, 1}};

// The demo organ's stops without samples (a test tone per slot), its Principal drawn, MIDI
// channel 1 on the Great, and a benchmark of `events` (one key unless given).
struct BenchmarkRig {
    explicit BenchmarkRig(std::uint64_t warmupFrames, const snstream::StreamCounters* streamCounters = nullptr,
                          const std::vector<midifile::MidiNoteEvent>& events = kOneKey)
        : organ(organ::buildOrgan(
              organ::OrganJsonReader(demo::demoOrganJson(demo::makeDemoOrganPlan())).parseDocument())),
          samples(logic::rankRowInfoFromOrgan(organ, logic::rankRowsOfOrgan(organ))),
          engine(48000, setupFor(organ, warmupFrames), samples),
          wiring(organ, engine.voices()) {
        engine::block::EngineConnections connections;
        connections.bridge = wiring.bridge.get();
        engine.connect(connections);
        wiring.keys.channelMap[0] = 2;
        wiring.switchStates[static_cast<std::size_t>(wiring.switchIndex("stop101", false))].store(1);
        wiring.bridge->commit();
        midifile::MidiSequence piece;
        piece.events = events;
        piece.lengthFrames = 48000;
        piece.trackCount = 1;
        schedule = std::make_unique<BenchmarkSchedule>(48000, piece, true);
        PlayerBlockSetup setup;
        setup.engine = &engine;
        setup.schedule = schedule.get();
        setup.bridge = wiring.bridge.get();
        setup.keys = &wiring.keys;
        setup.clockMs = &noClock;
        setup.stream = streamCounters;
        source = std::make_unique<PlayerBlockSource>(setup);
    }
    static engine::block::VoiceEngineSetup setupFor(const organ::Organ& organ, std::uint64_t warmupFrames) {
        engine::block::VoiceEngineSetup setup;
        setup.pool.slotCount = 512;
        setup.pool.rankCount = static_cast<std::int32_t>(logic::rankRowsOfOrgan(organ).size());
        setup.warmupFrames = warmupFrames;
        return setup;
    }
    // Callbacks of `frames` until the benchmark's end; the left channel of all of them.
    std::vector<float> play(std::uint64_t frames) {
        std::vector<float> left, right(frames), all;
        left.resize(frames);
        float* outs[2] = {left.data(), right.data()};
        while (!source->scheduleDone()) {
            source->render(frames, outs);
            all.insert(all.end(), left.begin(), left.end());
            ++callbacks;
        }
        return all;
    }

    organ::Organ organ;
    engine::voice::DeclaredSamples samples;
    engine::block::VoiceEngine engine;
    logic::BridgeWiring wiring;
    std::unique_ptr<BenchmarkSchedule> schedule;
    std::unique_ptr<PlayerBlockSource> source;
    std::uint64_t callbacks = 0;
};

std::uint64_t firstSound(const std::vector<float>& s) {
    std::uint64_t i = 0;
    while (i < s.size() && s[i] == 0.0f) ++i;
    return i;
}

struct WarmupCase {
    std::uint64_t warmupFrames;
    std::uint64_t blockFrames;
};

// The key sounds from its frame in the piece whatever the blocks, after the warm-up's blocks (the
// engine's whole first blocks); the stage statistics count one block per callback of the piece,
// as the engine does: the events did not split the callbacks into blocks of their own.
TEST(PlayerBlockSource, EachCallbackIsOneEngineBlockWithTheEventsInside) {
    const WarmupCase cases[] = {{0, 256}, {0, 1024}, {512, 256}, {300, 1024}};
    for (const WarmupCase& c : cases) {
        SCOPED_TRACE(testing::Message() << "warm-up " << c.warmupFrames << ", blocks of " << c.blockFrames);
        BenchmarkRig rig(c.warmupFrames);
        const std::vector<float> left = rig.play(c.blockFrames);
        const std::uint64_t warmupBlocks = (c.warmupFrames + c.blockFrames - 1) / c.blockFrames;
        // The test tone starts at the phase of sin 0: its first sound is one frame after the key.
        EXPECT_EQ(firstSound(left), warmupBlocks * c.blockFrames + 1001);
        // The plan: the piece's 48000 frames and 5 s after them.
        const std::uint64_t pieceBlocks = (48000 + 5 * 48000 + c.blockFrames - 1) / c.blockFrames;
        EXPECT_EQ(rig.callbacks, warmupBlocks + pieceBlocks);
        EXPECT_EQ(rig.engine.status().blocks, warmupBlocks + pieceBlocks);
        EXPECT_EQ(rig.schedule->statistics.stage(kMidiFileStage).blocks.load(), pieceBlocks);
        EXPECT_EQ(rig.source->position(), 48000u * 6);
    }
}

// The stage the status line shows is set by the piece's first block (not by the warm-up), stays
// while the piece plays and becomes "done" at its end; the stage's figures come from its blocks,
// the mix average (through the recording) never below the engine's own.
TEST(PlayerBlockSource, TheBenchmarkStageStartsWithThePieceAndItsFiguresComeFromItsBlocks) {
    BenchmarkRig rig(512);
    std::vector<float> left(256), right(256);
    float* outs[2] = {left.data(), right.data()};
    EXPECT_EQ(rig.source->benchmarkStage(), -1);
    rig.source->render(256, outs);
    rig.source->render(256, outs);
    EXPECT_EQ(rig.source->benchmarkStage(), -1) << "warm-up blocks are not the piece";
    rig.source->render(256, outs);
    EXPECT_EQ(rig.source->benchmarkStage(), kMidiFileStage);
    rig.play(256);
    EXPECT_EQ(rig.source->benchmarkStage(), kBenchmarkDone);

    const StageSummary s = summarizeStage(rig.schedule->statistics.stage(kMidiFileStage));
    EXPECT_GT(s.dspAvgPercent, 0.0);
    EXPECT_GE(s.mixAvgPercent, s.dspAvgPercent);
    EXPECT_GE(s.dspMaxPercent, s.dspAvgPercent * 0.999 - 0.1);  // the max is kept in tenths
    EXPECT_GE(s.voicesMax, 1u);  // the key's pipe sounded
    const StageSummary none = summarizeStage(rig.schedule->statistics.stage(0));
    EXPECT_EQ(none.dspAvgPercent, 0.0);
    EXPECT_EQ(none.mixAvgPercent, 0.0);
    EXPECT_EQ(none.voicesMax, 0u);
}

// Each event of the piece is committed on its own, as the logic would take keys one by one: keys
// pressed and let go at one frame start their pipes and release them. Before, the frame's events
// went into one commit, which saw no key held: the notes never sounded and the summary said
// "stereo voices peak: 0".
TEST(PlayerBlockSource, KeysPressedAndLetGoAtOneFrameStillSound) {
    BenchmarkRig rig(0, nullptr,
                     {{1000, 60, 0, 0, 1, 0}, {1000, 60, 0, 0, 0, 1}, {1000, 64, 0, 0, 1, 2}, {1000, 64, 0, 0, 0, 3}});
    rig.play(256);
    const engine::voice::VoicePoolCounters counters = rig.engine.pool().counters();
    EXPECT_EQ(counters.starts, 2u);
    EXPECT_GE(counters.peakStereoVoices, 2u);
}

// The stage keeps the page stream's counters as its first block left them and as its latest did:
// what moved before the piece is not the piece's.
TEST(PlayerBlockSource, TheStageKeepsTheStreamCountersOfItsFirstAndLatestBlock) {
    snstream::StreamCounters counters;
    counters.misses.store(40);  // before the piece
    BenchmarkRig rig(0, &counters);
    std::vector<float> left(256), right(256);
    float* outs[2] = {left.data(), right.data()};
    rig.source->render(256, outs);
    counters.misses.fetch_add(3);
    counters.requestsByRelease[2].fetch_add(5);
    counters.lookAheadLate.fetch_add(1);
    rig.source->render(256, outs);
    rig.source->render(256, outs);
    const auto deltas = stageStreamDeltas(rig.schedule->statistics.stage(kMidiFileStage));
    std::array<std::uint64_t, kStageSnapshotValues> expected{};
    expected[5] = 5;   // requests of R2
    expected[10] = 3;  // misses
    expected[11] = 1;  // late look-ahead pages
    EXPECT_EQ(deltas, expected);
    EXPECT_EQ(rig.schedule->statistics.stage(kMidiFileStage).streamAtStart[10].load(), 40u);
}

}  // namespace
}  // namespace sonnarius::program
