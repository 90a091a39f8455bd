// The block coordinator wired to the engine bridge over the demo organ: keys, stops, designer
// commands, all-notes-off and the on-screen key reach the slots in the block's order.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <exception>
#include <memory>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "player/designer/live_remote_server.h"
#include "player/engine/block/voice_engine.h"
#include "player/engine/render/mix_bus.h"
#include "player/engine/render/tone_job.h"
#include "player/engine/voice/declared_samples.h"
#include "player/logic/bridge_wiring.h"
#include "player/logic/organ_routing.h"
#include "player/organ/organ_json.h"
#include "player/organ/organ_project.h"
#include "tests/support/realtime/realtime_guard.h"
#include "tools/demo/demo_organ.h"
#include "tools/demo/organ_logic.h"

namespace sonnarius::engine::block {
namespace {

// Stop "stop101" plays rank 101 on the Great (manual 2, MIDI channel index 1).
constexpr std::uint8_t kGreat = 1;

// Records each pass: where it began in the block and how many slots were active. Plays nothing.
class PassRecorder final : public render::BusRenderJob {
public:
    // Reserving up front keeps push_back from allocating inside an audio block, as long as a block
    // has no more than 4096 passes.
    explicit PassRecorder(voice::VoicePool& pool) : pool_(pool) { passes.reserve(4096); }
    void render(std::uint32_t worker, std::uint32_t, std::uint64_t frames) noexcept override {
        // Only worker 0 records, so a pass shared by several workers would still be listed and
        // advance the position once.
        if (worker != 0) return;
        passes.push_back({position, pool_.activeCount()});
        position += frames;
    }
    // Every worker gets the same zeroed buffer, so the mix stays silent whatever the pool holds.
    // The span is cut from a table of kMaxRenderWorkers pointers, so workers must not exceed that.
    std::span<const float* const> buses(std::uint32_t workers) const override { return {silent_.data(), workers}; }
    // Call this before each block whose passes are checked; otherwise positions go on counting
    // from the previous block.
    void newBlock() {
        passes.clear();
        position = 0;
    }
    struct Pass {
        std::uint64_t position;
        std::uint64_t active;
    };
    std::vector<Pass> passes;
    std::uint64_t position = 0;

private:
    voice::VoicePool& pool_;
    std::vector<float> zeros_ = std::vector<float>(render::kMixBusFloats, 0.0f);
    // Built from zeros_, which must therefore stay declared before it.
    std::vector<const float*> silent_ = std::vector<const float*>(render::kMaxRenderWorkers, zeros_.data());
};

// Hands ownership of the recorder to the caller and keeps a plain pointer to it in made, so a test
// can read the passes. The pointer is good only while that owner keeps the job; it is mutable
// because make() is const.
class PassRecorderFactory final : public render::RenderJobFactory {
public:
    std::unique_ptr<render::BusRenderJob> make(voice::VoicePool& pool, const render::RenderJobSetup&) const override {
        auto job = std::make_unique<PassRecorder>(pool);
        made = job.get();
        return job;
    }
    mutable PassRecorder* made = nullptr;
};

// A whole player without an audio device: organ, optional logic, engine, bridge and designer
// server. The members are initialised in declaration order and each builds on earlier ones (the
// organ on its JSON, the samples on the organ, the wiring on the engine's voices), so reordering
// them would read objects not yet constructed.
struct DemoEngine {
    explicit DemoEngine(bool withLogic, BlockSteps* steps = nullptr,
                        const render::RenderJobFactory& jobs = render::ToneJobFactory{})
        : organJson(demo::demoOrganJson(demo::makeDemoOrganPlan())),
          organ(organ::buildOrgan(organ::OrganJsonReader(organJson).parseDocument())),
          logicText(demo::makeOrganLogicJson(organ)),
          samples(logic::rankRowInfoFromOrgan(organ, logic::rankRowsOfOrgan(organ))),
          engine(48000, setupFor(organ), samples, jobs),
          wiring(organ, engine.voices(), [&] {
              logic::BridgeWiringSetup setup;
              // A null text wires the keys straight to the ranks; logicRuntimeLoaded below has to
              // agree with this choice.
              setup.logicText = withLogic ? &logicText : nullptr;
              setup.channelsToManuals = true;
              return setup;
          }()) {
        EngineConnections connections;
        connections.bridge = wiring.bridge.get();
        connections.logicRuntimeLoaded = withLogic;
        connections.designer = server.get();
        engine.connect(connections);
        engine.setBlockSteps(steps);
        stop101 = static_cast<std::size_t>(wiring.switchIndex("stop101", false));
    }

    // Static because it runs in the initialiser list, before the engine exists. One worker
    // suffices for PassRecorder, which listens to worker 0 only.
    static VoiceEngineSetup setupFor(const organ::Organ& organ) {
        VoiceEngineSetup setup;
        setup.pool.slotCount = 512;
        setup.pool.rankCount = static_cast<std::int32_t>(logic::rankRowsOfOrgan(organ).size());
        setup.workers.workers = 1;
        return setup;
    }

    // One 256-frame block whose clock reads 20 ms past the events' time 0: keys apply at frame 0.
    float block() {
        // The clock reads 20 on every call, so a key pushed with time 0 before a later block
        // applies at frame 0 as well. The returned peak covers both channels, and 0 means that
        // every sample was exactly silent.
        engine.processAudioBlock(out.data(), 256, 20);
        float peak = 0.0f;
        for (const float x : out) peak = std::max(peak, std::abs(x));
        return peak;
    }
    // The pool is addressed by row, not by rank number; at() throws if the organ has no rank 101.
    std::int32_t rank101() const { return wiring.rankRows.at(101); }

    std::string organJson;
    organ::Organ organ;
    std::string logicText;
    voice::DeclaredSamples samples;
    VoiceEngine engine;
    logic::BridgeWiring wiring;
    std::shared_ptr<live::LiveRemoteServer> server = live::makeLiveRemoteServer();
    std::size_t stop101 = 0;
    std::vector<float> out = std::vector<float>(256 * 2);
};

// A path too long for the command is cut, and the last byte is never written, which leaves room
// for the terminator.
live::LiveSetCommand setCommand(const std::string& path, double value) {
    live::LiveSetCommand command;
    std::memcpy(command.path.data(), path.data(), std::min(path.size(), command.path.size() - 1));
    command.value = value;
    return command;
}

TEST(EngineBlock, MidiKeysAndAStopSoundThroughTheBridgeWithAndWithoutLogic) {
    for (const bool withLogic : {true, false}) {
        SCOPED_TRACE(withLogic ? "logic" : "direct routing");
        DemoEngine demo(withLogic);
        demo.wiring.switchStates[demo.stop101].store(1);
        demo.engine.midiInput().pushKey(kGreat, 60, true, 0);
        EXPECT_GT(demo.block(), 0.0f);
        ASSERT_EQ(demo.engine.status().activeSlots, 1u);
        // The pool counts notes from the rank's lowest key, 36, so key 60 is index 24. A result of
        // -1 means that no slot is mapped to the key.
        EXPECT_GE(demo.engine.pool().mappedSlot(demo.rank101(), 60 - 36), 0);
        EXPECT_EQ(demo.engine.pool().poolOnlyGuard(), withLogic) << "normal play with a logic raises the guard";
        demo.engine.midiInput().pushKey(kGreat, 60, false, 0);
        demo.block();
        EXPECT_EQ(demo.engine.pool().mappedSlot(demo.rank101(), 60 - 36), -1);
        // The released pipe loses its mapping at once but keeps its slot while it fades. Forty
        // blocks of 256 frames are 10240 frames, about 213 ms at 48 kHz, enough for the slot to be
        // given back.
        for (int i = 0; i < 40; ++i) demo.block();
        EXPECT_EQ(demo.engine.status().activeSlots, 0u);
        EXPECT_EQ(demo.block(), 0.0f);
    }
}

struct TimingCase {
    std::uint64_t ageMs;
    std::uint64_t frames;
    std::uint64_t appliedAt;  // the first pass that sees the pipe begins here
    std::uint64_t late;
};

// A key of each age in blocks of each size, through the MIDI ring and the bridge: the pipe
// starts in the pass that begins at rate × (20 − age) / 1000 (at most frames − 1), and only keys
// older than 20 ms count as late.
TEST(EngineBlock, KeysApplyAtTheFrameTheirAgeGives) {
    // At 48 frames per millisecond, a 5 ms old key has 15 ms left and lands on frame 720; in a
    // block of 256 frames that is capped at 255. At 20 ms the result is frame 0 and still on time,
    // while 21 ms also gives frame 0 but counts as late.
    const TimingCase cases[] = {
        {0, 64, 63, 0},    {0, 256, 255, 0}, {0, 1024, 960, 0}, {5, 64, 63, 0},    {5, 256, 255, 0},
        {5, 1024, 720, 0}, {19, 64, 48, 0},  {19, 256, 48, 0},  {19, 1024, 48, 0}, {20, 64, 0, 0},
        {20, 256, 0, 0},   {20, 1024, 0, 0}, {21, 64, 0, 1},    {21, 1024, 0, 1},  {100, 256, 0, 1},
    };
    for (const TimingCase& c : cases) {
        SCOPED_TRACE(::testing::Message() << "age " << c.ageMs << " frames " << c.frames);
        const PassRecorderFactory jobs;
        // A new engine for each case, so that the late count and the active slots start from zero.
        DemoEngine demo(true, nullptr, jobs);
        demo.wiring.switchStates[demo.stop101].store(1);
        std::vector<float> out(c.frames * 2);
        demo.engine.midiInput().pushKey(kGreat, 60, true, 1000);
        jobs.made->newBlock();
        demo.engine.processAudioBlock(out.data(), c.frames, 1000 + c.ageMs);
        // No key can apply at this position, since the last possible frame is frames − 1; a pipe
        // that never starts therefore fails the comparison below.
        std::uint64_t seenAt = c.frames;
        for (const auto& pass : jobs.made->passes) {
            if (pass.active > 0) {
                seenAt = pass.position;
                break;
            }
        }
        EXPECT_EQ(seenAt, c.appliedAt);
        EXPECT_EQ(demo.engine.status().lateEvents, c.late);
    }
}

// Two keys 5 ms apart, 6 and 1 ms old, in a 1024-frame block: 240 frames apart, and the passes
// between them see the first pipe only.
TEST(EngineBlock, TwoKeysFiveMillisecondsApartStart240FramesApart) {
    const PassRecorderFactory jobs;
    DemoEngine demo(true, nullptr, jobs);
    demo.wiring.switchStates[demo.stop101].store(1);
    demo.engine.midiInput().pushKey(kGreat, 60, true, 1000);
    demo.engine.midiInput().pushKey(kGreat, 64, true, 1005);
    std::vector<float> out(1024 * 2);
    jobs.made->newBlock();
    demo.engine.processAudioBlock(out.data(), 1024, 1006);
    std::vector<std::pair<std::uint64_t, std::uint64_t>> seen;
    for (const auto& pass : jobs.made->passes) seen.emplace_back(pass.position, pass.active);
    // The keys land on 48 × 14 = 672 and 48 × 19 = 912. The block is split at both frames, and the
    // stretch before the first key is itself cut into passes of at most 256 frames, hence the
    // starts at 256 and 512.
    const std::vector<std::pair<std::uint64_t, std::uint64_t>> expected{{0, 0}, {256, 0}, {512, 0}, {672, 1}, {912, 2}};
    EXPECT_EQ(seen, expected);
}

TEST(EngineBlock, AllNotesOffOnScreenKeysAndDesignerCommandsReachTheSlots) {
    DemoEngine demo(true);
    // A designer property command draws the stop; the on-screen Great key 62 and MIDI keys sound.
    ASSERT_TRUE(demo.server->state().propertyRing().push(setCommand("stop_stop101.selected", 1)));
    // The key number sits in the low byte and the manual above it: 62 on manual 2 is 62 + 512 =
    // 574. A value of -1 means no key is held.
    demo.engine.onScreenKey().store(62 | 2 << 8);
    for (std::uint8_t note = 64; note < 70; ++note) demo.engine.midiInput().pushKey(kGreat, note, true, 0);
    demo.block();
    // Six MIDI keys, 64 to 69, and the on-screen key, each sounding one pipe of the single drawn
    // stop.
    EXPECT_EQ(demo.engine.status().activeSlots, 7u);
    EXPECT_GE(demo.engine.pool().mappedSlot(demo.rank101(), 62 - 36), 0);
    // All notes off releases every MIDI key in the block it is taken, and leaves the on-screen key.
    demo.engine.midiInput().allNotesOff(kGreat);
    demo.block();
    for (std::int32_t note = 64; note < 70; ++note)
        EXPECT_EQ(demo.engine.pool().mappedSlot(demo.rank101(), note - 36), -1);
    EXPECT_GE(demo.engine.pool().mappedSlot(demo.rank101(), 62 - 36), 0);
    demo.engine.onScreenKey().store(-1);
    demo.block();
    EXPECT_EQ(demo.engine.pool().mappedSlot(demo.rank101(), 62 - 36), -1);
    EXPECT_EQ(demo.wiring.bridge->failures(), 0u);
}

// A registration aid's failure; its text is a literal, so throwing it allocates no string inside
// the guarded block.
struct StepFailure : std::exception {
    const char* what() const noexcept override { return "Crescendo after setter: no such stage"; }
};

class CountingSteps final : public BlockSteps {
public:
    // The kind is used as an index unchecked, so it must be 0, 1 or 2.
    void applyWindEdit(const living::WindEdit& edit) override { ++edits[edit.kind]; }
    void recomputeWindDemand() override { ++recomputes; }
    // Throws in every block while failing is set, which lets a test tell the count of failed
    // blocks from the number of log lines.
    void modulate(std::uint64_t) override {
        if (failing) throw StepFailure();
    }
    int edits[3] = {};
    int recomputes = 0;
    bool failing = false;
};

TEST(EngineBlock, DesignerWindEditsAreTakenAtMost128ABlock) {
    CountingSteps steps;
    DemoEngine demo(true, &steps);
    // 150 chest edits come first, then 50 rank edits, so the first 128 taken are all of the chest
    // kind.
    for (int i = 0; i < 200; ++i) {
        live::LiveWindCommand command;
        command.kind = static_cast<std::uint8_t>(i < 150 ? live::kLiveWindChest : live::kLiveWindRank);
        ASSERT_TRUE(demo.server->state().windRing().push(command));
    }
    demo.block();
    EXPECT_EQ(steps.edits[1], 128);
    EXPECT_EQ(steps.recomputes, 0) << "no pipe edit among the first 128";
    demo.block();
    // The second block takes the remaining 72: 22 chest edits, which make 150, and all 50 rank
    // edits. Those 50 cause a single recomputation, not one each.
    EXPECT_EQ(steps.edits[1], 150);
    EXPECT_EQ(steps.edits[2], 50);
    EXPECT_EQ(steps.recomputes, 1);
    EXPECT_EQ(demo.engine.status().windEdits, 200u);
}

TEST(EngineBlock, AFailingStepIsLoggedOnceAndTheBlockStillSounds) {
    CountingSteps steps;
    DemoEngine demo(true, &steps);
    demo.wiring.switchStates[demo.stop101].store(1);
    demo.engine.midiInput().pushKey(kGreat, 60, true, 0);
    steps.failing = true;
    EXPECT_GT(demo.block(), 0.0f) << "the keys after the failed step still play";
    EXPECT_GT(demo.block(), 0.0f);
    EXPECT_EQ(demo.engine.status().failedBlocks, 2u);
    std::vector<std::string> lines;
    demo.engine.drainLog([&](std::string_view line) { lines.emplace_back(line); });
    ASSERT_EQ(lines.size(), 1u) << "the same failure is logged once";
    EXPECT_EQ(lines[0], "Audio block: Crescendo after setter: no such stage");
}

// Blocks with every kind of bridge traffic (MIDI keys, stops, designer commands, all-notes-off,
// on-screen keys) inside the real-time guard: nothing allocates, locks or waits.
TEST(EngineBlock, BlocksWithBridgeTrafficAllocateAndLockNothing) {
    CountingSteps steps;
    DemoEngine demo(true, &steps);
    // Built before the counter exists, because setCommand takes a std::string, which may allocate
    // for a path of this length.
    const live::LiveSetCommand stopOn = setCommand("stop_stop102.selected", 1);
    const live::LiveSetCommand stopOff = setCommand("stop_stop102.selected", 0);
    // First use of every path, outside the count.
    demo.wiring.switchStates[demo.stop101].store(1);
    demo.engine.midiInput().pushKey(kGreat, 60, true, 0);
    demo.server->state().propertyRing().push(stopOn);
    demo.server->state().windRing().push(live::LiveWindCommand{});
    demo.engine.onScreenKey().store(40 | 3 << 8);
    demo.block();
    demo.engine.midiInput().allNotesOff(kGreat);
    demo.server->state().propertyRing().push(stopOff);
    demo.engine.onScreenKey().store(-1);
    demo.block();
    fixtures::RealtimeViolationCounter counter;
    for (int block = 0; block < 2000; ++block) {
        const auto note = static_cast<std::uint8_t>(36 + block % 61);
        demo.engine.midiInput().pushKey(kGreat, note, true, static_cast<std::uint64_t>(block));
        // Releases the key pressed 31 blocks earlier: key 36 goes down in block 0 and up in block
        // 31, where (31 + 30) % 61 is 0. The first 31 blocks release keys that are not down yet,
        // so that case is covered too.
        demo.engine.midiInput().pushKey(kGreat, static_cast<std::uint8_t>(36 + (block + 30) % 61), false,
                                        static_cast<std::uint64_t>(block));
        // The periods 10, 7, 13, 97 and 5 differ so that the kinds of traffic meet in changing
        // combinations. Stops and the on-screen key alternate between on and off at each of their
        // turns.
        if (block % 10 == 0) demo.wiring.switchStates[demo.stop101].store(block % 20 == 0 ? 0 : 1);
        if (block % 7 == 0) demo.server->state().propertyRing().push(block % 14 == 0 ? stopOn : stopOff);
        if (block % 13 == 0) demo.engine.onScreenKey().store(block % 26 == 0 ? (40 | 3 << 8) : -1);
        if (block % 97 == 0) demo.engine.midiInput().allNotesOff(kGreat);
        if (block % 5 == 0) demo.server->state().windRing().push(live::LiveWindCommand{});
        // The keys carry the block number as their time, so each is exactly 20 ms old here: it
        // applies at frame 0 and is not late.
        demo.engine.processAudioBlock(demo.out.data(), 64, static_cast<std::uint64_t>(block) + 20);
    }
    EXPECT_EQ(counter.counts().total(), 0u);
    EXPECT_EQ(demo.engine.status().failedBlocks, 0u);
    EXPECT_EQ(demo.wiring.bridge->failures(), 0u);
    // Slots were reaped as well, so the run did not merely start pipes but also took finished ones
    // back.
    EXPECT_GT(demo.engine.pool().counters().reaped, 0u);
}

}  // namespace
}  // namespace sonnarius::engine::block
