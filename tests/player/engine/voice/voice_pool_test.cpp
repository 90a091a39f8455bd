#include "player/engine/voice/voice_pool.h"

#include <gtest/gtest.h>

#include <array>
#include <map>
#include <memory>
#include <utility>
#include <vector>

#include "common/realtime.h"
#include "platform/process_memory.h"
#include "tests/support/realtime/realtime_guard.h"

namespace sonnarius::engine::voice {
namespace {

// Pipes with a chosen number of perspectives; every other pipe has one.
class TableSamples final : public PipeSampleLookup {
public:
    std::map<std::pair<std::int32_t, std::int32_t>, PipeSamples> pipes;
    PipeSamples find(std::int32_t rank, std::int32_t pipe) const override {
        const auto it = pipes.find({rank, pipe});
        if (it != pipes.end()) return it->second;
        return {this, 1, false};
    }
    void set(std::int32_t rank, std::int32_t pipe, std::uint8_t perspectives, bool alternative = false) {
        pipes[{rank, pipe}] = {perspectives == 0 ? nullptr : this, perspectives, alternative};
    }
};

// The render workers' part of a pass, reduced to what the pool rules look at.
void workerPass(VoicePool& pool) {
    for (const std::uint16_t s : pool.activeSlots()) {
        VoiceSlot& slot = pool.slot(s);
        if (slot.pendingStart != 0) slot.startPlayers();
        if (slot.pendingRelease != 0) slot.release();
    }
}

void finishCrossfades(VoicePool& pool) {
    for (const std::uint16_t s : pool.activeSlots()) {
        for (auto& p : pool.slot(s).players) {
            if (p.present && p.state == PlayerState::ReleaseCrossfade) p.state = PlayerState::Release;
        }
    }
}

void silence(VoicePool& pool, std::int32_t slot) {
    for (auto& p : pool.slot(static_cast<std::uint16_t>(slot)).players) p.state = PlayerState::Idle;
}

VoicePoolSetup smallSetup(std::uint32_t slots = 64, std::uint32_t limit = 3 * 64) {
    VoicePoolSetup setup;
    setup.slotCount = slots;
    setup.rankCount = 4;
    setup.classic.limit = limit;
    return setup;
}

TEST(VoicePool, FirstSlotsTakenAreZeroThenOne) {
    TableSamples samples;
    VoicePool pool(48000, smallSetup(), samples);
    pool.startPipeVoice(0, 10);
    pool.startPipeVoice(1, 20);
    EXPECT_EQ(pool.mappedSlot(0, 10), 0);
    EXPECT_EQ(pool.mappedSlot(1, 20), 1);
    EXPECT_EQ(pool.activeCount(), 2u);
    EXPECT_EQ(pool.freeCount(), 62u);
}

TEST(VoicePool, StrikingTwiceLeavesReleasedOldSlotAndMappedNewSlot) {
    TableSamples samples;
    VoicePool pool(48000, smallSetup(), samples);
    pool.startPipeVoice(2, 5);
    workerPass(pool);
    pool.startPipeVoice(2, 5);
    ASSERT_EQ(pool.activeCount(), 2u);
    EXPECT_EQ(pool.mappedSlot(2, 5), 1);
    const VoiceSlot& old = pool.slot(0);
    EXPECT_EQ(old.held, 0);
    EXPECT_EQ(old.pendingRelease, 1);
    EXPECT_EQ(old.releaseOrder, 1u);
    EXPECT_EQ(pool.slot(1).held, 1);
    EXPECT_EQ(pool.slot(1).releaseOrder, 0u);
}

TEST(VoicePool, OnAndOffInOneBlockLeaveBothPendingAndTheReaperKeepsTheSlot) {
    TableSamples samples;
    VoicePool pool(48000, smallSetup(), samples);
    pool.startPipeVoice(0, 0);
    pool.releasePipeVoice(0, 0);
    const VoiceSlot& slot = pool.slot(0);
    EXPECT_EQ(slot.pendingStart, 1);
    EXPECT_EQ(slot.pendingRelease, 1);
    EXPECT_EQ(pool.mappedSlot(0, 0), -1);
    pool.reapVoiceSlots();
    EXPECT_EQ(pool.activeCount(), 1u) << "a pending start has no players yet but must not be reaped";
    workerPass(pool);
    EXPECT_EQ(slot.pendingStart, 0);
    EXPECT_EQ(slot.players[0].state, PlayerState::ReleaseCrossfade);
}

TEST(VoicePool, StereoVoicesCountStartedPerspectives) {
    TableSamples samples;
    samples.set(0, 1, 3);
    samples.set(0, 2, 1);
    samples.set(0, 3, 0);  // no samples: ignored, not counted
    VoicePool pool(48000, smallSetup(), samples);
    pool.startPipeVoice(0, 1);
    EXPECT_EQ(pool.stereoVoices(), 3u);
    pool.startPipeVoice(0, 2);
    EXPECT_EQ(pool.stereoVoices(), 4u);
    pool.startPipeVoice(0, 3);
    EXPECT_EQ(pool.stereoVoices(), 4u);
    EXPECT_EQ(pool.activeCount(), 2u);
    EXPECT_EQ(pool.counters().rejected, 0u);
    workerPass(pool);
    pool.releasePipeVoice(0, 1);
    workerPass(pool);
    silence(pool, 0);
    pool.reapVoiceSlots();
    EXPECT_EQ(pool.stereoVoices(), 1u);
    EXPECT_EQ(pool.counters().peakStereoVoices, 4u);
}

TEST(VoicePool, ReapingTheOldSlotKeepsTheNewerMapEntry) {
    TableSamples samples;
    VoicePool pool(48000, smallSetup(), samples);
    pool.startPipeVoice(1, 7);
    workerPass(pool);
    pool.startPipeVoice(1, 7);  // the old slot 0 becomes a tail
    workerPass(pool);
    silence(pool, 0);
    pool.reapVoiceSlots();
    EXPECT_EQ(pool.activeCount(), 1u);
    EXPECT_EQ(pool.mappedSlot(1, 7), 1);
    EXPECT_EQ(pool.counters().reaped, 1u);
}

TEST(VoicePool, ReapRemovesEverySilentSlotIncludingTheOneSwappedIntoItsPlace) {
    TableSamples samples;
    VoicePool pool(48000, smallSetup(), samples);
    for (std::int32_t k = 0; k < 5; ++k) pool.startPipeVoice(0, k);
    workerPass(pool);
    for (std::int32_t k = 0; k < 5; ++k) pool.releasePipeVoice(0, k);
    workerPass(pool);
    silence(pool, 0);
    silence(pool, 4);  // moved into entry 0 when slot 0 leaves: must be examined again
    silence(pool, 2);
    pool.reapVoiceSlots();
    EXPECT_EQ(pool.activeCount(), 2u);
    EXPECT_EQ(pool.freeCount(), 62u);
}

TEST(VoicePool, ReusedSlotCarriesNothingOfItsPreviousPipe) {
    TableSamples samples;
    VoicePool pool(48000, smallSetup(), samples);
    pool.startPipeVoice(0, 0);
    workerPass(pool);
    VoiceSlot& slot = pool.slot(0);
    slot.dominantBand = 7;
    slot.level = 0.5;
    slot.silentBlocks = 3;
    slot.swell[1].gain = 0.2;
    pool.releasePipeVoice(0, 0);
    workerPass(pool);
    silence(pool, 0);
    pool.reapVoiceSlots();
    pool.startPipeVoice(3, 9);
    ASSERT_EQ(pool.mappedSlot(3, 9), 0);
    EXPECT_EQ(slot.dominantBand, kNoBand);
    EXPECT_EQ(slot.level, 0.0);
    EXPECT_EQ(slot.silentBlocks, 0);
    EXPECT_EQ(slot.swell[1].gain, 1.0);
    EXPECT_EQ(slot.releaseOrder, 0u);
    EXPECT_EQ(slot.fadeStage, kClassicFadeStage);
}

TEST(VoicePool, NoteOffWithoutSlotAndOutOfRangePipesAreIgnored) {
    TableSamples samples;
    VoicePool pool(48000, smallSetup(), samples);
    pool.releasePipeVoice(0, 3);
    pool.startPipeVoice(4, 0);   // rank past the table
    pool.startPipeVoice(0, 61);  // pipe past the row
    pool.startPipeVoice(-1, 0);
    EXPECT_EQ(pool.activeCount(), 0u);
    EXPECT_EQ(pool.counters().rejected, 0u);
}

TEST(VoicePool, PoolSizeOutsideSixteenBitIndicesIsRefused) {
    TableSamples samples;
    EXPECT_THROW(VoicePool(48000, smallSetup(65537), samples), std::invalid_argument);
    EXPECT_THROW(VoicePool(48000, smallSetup(0), samples), std::invalid_argument);
}

TEST(VoicePool, NoteOnAndOffAndReapingAllocateNothing) {
    TableSamples samples;
    VoicePool pool(48000, smallSetup(), samples);
    fixtures::RealtimeViolationCounter counter;
    {
        const RealtimeSection section;
        for (int round = 0; round < 100; ++round) {
            for (std::int32_t k = 0; k < 40; ++k) pool.startPipeVoice(k % 4, k);
            workerPass(pool);
            for (std::int32_t k = 0; k < 40; ++k) pool.releasePipeVoice(k % 4, k);
            workerPass(pool);
            finishCrossfades(pool);
            for (const std::uint16_t s : pool.activeSlots()) silence(pool, s);
            pool.reapVoiceSlots();
        }
    }
    EXPECT_EQ(counter.counts().total(), 0u);
    EXPECT_EQ(pool.activeCount(), 0u);
}

TEST(VoicePool, DefaultPoolStaysMostlyUncommittedUntilUsed) {
    TableSamples samples;
    const auto before = platform::readProcessMemory();
    ASSERT_TRUE(before.has_value());
    VoicePoolSetup setup;
    setup.rankCount = 200;
    auto pool = std::make_unique<VoicePool>(48000, setup, samples);
    pool->startPipeVoice(0, 0);
    const auto after = platform::readProcessMemory();
    ASSERT_TRUE(after.has_value());
    const std::uint64_t grown =
        after->workingSetBytes > before->workingSetBytes ? after->workingSetBytes - before->workingSetBytes : 0;
    // Built at once, the slots alone would be 16384 x sizeof(VoiceSlot), over 10 MiB.
    EXPECT_LT(grown, 2u << 20) << "the default pool touched " << grown << " bytes";
}

// ---- The classic limit ----

struct ClassicCase {
    const char* name;
    std::uint32_t limit;
    std::uint32_t tailsHeld;   // one-perspective tails, past their crossfade
    std::uint32_t heldVoices;  // one-perspective held notes
    std::uint8_t newPerspectives;
    bool expectStarted;
    std::uint64_t expectStolen;
    std::uint64_t expectFades;
};

class ClassicLimitTable : public ::testing::TestWithParam<ClassicCase> {};

TEST_P(ClassicLimitTable, AdmitsFadesStealsOrRefuses) {
    const ClassicCase& c = GetParam();
    TableSamples samples;
    samples.set(3, 60, c.newPerspectives);
    VoicePool pool(48000, smallSetup(256, c.limit), samples);
    std::int32_t key = 0;
    for (std::uint32_t i = 0; i < c.tailsHeld; ++i, ++key) pool.startPipeVoice(key / 61, key % 61);
    workerPass(pool);
    for (std::int32_t k = 0; k < key; ++k) pool.releasePipeVoice(k / 61, k % 61);
    workerPass(pool);
    finishCrossfades(pool);
    for (std::uint32_t i = 0; i < c.heldVoices; ++i, ++key) pool.startPipeVoice(key / 61, key % 61);
    workerPass(pool);
    const std::uint32_t before = pool.stereoVoices();
    ASSERT_EQ(before, c.tailsHeld + c.heldVoices);
    const VoicePoolCounters was = pool.counters();

    pool.startPipeVoice(3, 60);
    const VoicePoolCounters now = pool.counters();
    EXPECT_EQ(pool.mappedSlot(3, 60) >= 0, c.expectStarted);
    EXPECT_EQ(now.stolen - was.stolen, c.expectStolen);
    EXPECT_EQ(now.tailFades - was.tailFades, c.expectFades);
    EXPECT_EQ(now.rejected - was.rejected, c.expectStarted ? 0u : 1u);
    EXPECT_LE(pool.stereoVoices(), c.limit < before ? before : c.limit);
    if (!c.expectStarted) {
        EXPECT_EQ(pool.stereoVoices(), before - c.expectStolen);
    }
}

INSTANTIATE_TEST_SUITE_P(Cases, ClassicLimitTable,
                         ::testing::Values(
                             // L = 100, F = 85: the threshold is 85.
                             ClassicCase{"S84FadesOneTail", 100, 10, 74, 1, true, 0, 1},
                             ClassicCase{"S83FadesNothing", 100, 10, 73, 1, true, 0, 0},
                             // S = 99 and three perspectives: tails are stolen until S <= 97.
                             // Its tails were all faded on the way up, so none is left to fade.
                             ClassicCase{"S99StealsTwoTails", 100, 5, 94, 3, true, 2, 0},
                             ClassicCase{"S99OnlyHeldIsRefused", 100, 0, 99, 3, false, 0, 0},
                             ClassicCase{"S99OneTailIsNotEnough", 100, 1, 98, 3, false, 1, 0},
                             ClassicCase{"PipeWiderThanLimit", 2, 2, 0, 3, false, 2, 0}),
                         [](const ::testing::TestParamInfo<ClassicCase>& info) {
                             return std::string(info.param.name);
                         });

TEST(ClassicLimit, FadeThresholdIsTakenUpwards) {
    EXPECT_EQ((ClassicLimit{100, 85, 250, 0}.fadeThreshold()), 85u);
    EXPECT_EQ((ClassicLimit{101, 85, 250, 0}.fadeThreshold()), 86u);
    EXPECT_EQ((ClassicLimit{3, 1, 250, 0}.fadeThreshold()), 1u);
}

TEST(ClassicLimit, StealingPrefersATailWhoseFadeIsNearlyDone) {
    TableSamples samples;
    VoicePool pool(48000, smallSetup(16, 100), samples);
    for (std::int32_t k = 0; k < 3; ++k) pool.startPipeVoice(0, k);
    workerPass(pool);
    for (std::int32_t k = 0; k < 3; ++k) pool.releasePipeVoice(0, k);
    workerPass(pool);
    finishCrossfades(pool);
    VoiceSlot& late = pool.slot(2);
    late.startFade(1000, kClassicFadeStage);
    late.fadeFramesLeft = 250;  // three quarters done
    VoiceSlot& early = pool.slot(1);
    early.startFade(1000, kClassicFadeStage);
    early.fadeFramesLeft = 251;
    ASSERT_TRUE(pool.stealVoiceSlot());
    EXPECT_EQ(late.pipe, -1) << "the nearly faded tail goes first";
    EXPECT_EQ(early.pipe, 1);
    EXPECT_EQ(pool.slot(0).pipe, 0);
}

TEST(ClassicLimit, StealingRotatesAndNeverTakesHeldOrCrossfadingSlots) {
    TableSamples samples;
    VoicePool pool(48000, smallSetup(16, 100), samples);
    for (std::int32_t k = 0; k < 4; ++k) pool.startPipeVoice(0, k);
    workerPass(pool);
    pool.releasePipeVoice(0, 0);
    pool.releasePipeVoice(0, 1);
    workerPass(pool);  // 0 and 1 crossfade into their release, 2 and 3 are held
    EXPECT_FALSE(pool.stealVoiceSlot());
    finishCrossfades(pool);
    ASSERT_TRUE(pool.stealVoiceSlot());
    ASSERT_TRUE(pool.stealVoiceSlot());
    EXPECT_FALSE(pool.stealVoiceSlot());
    EXPECT_EQ(pool.activeCount(), 2u);
    EXPECT_EQ(pool.mappedSlot(0, 2), 2);
    EXPECT_EQ(pool.mappedSlot(0, 3), 3);
    EXPECT_EQ(pool.counters().stolen, 2u);
}

TEST(ClassicLimit, TailFadesRotateThroughTheActiveList) {
    TableSamples samples;
    VoicePool pool(48000, smallSetup(64, 10), samples);  // threshold 9
    for (std::int32_t k = 0; k < 6; ++k) pool.startPipeVoice(0, k);
    workerPass(pool);
    for (std::int32_t k = 0; k < 6; ++k) pool.releasePipeVoice(0, k);
    workerPass(pool);
    finishCrossfades(pool);
    pool.startPipeVoice(1, 0);
    pool.startPipeVoice(1, 1);
    pool.startPipeVoice(1, 2);  // S + p = 9 reaches the threshold
    pool.startPipeVoice(1, 3);
    std::vector<std::int32_t> faded;
    for (std::uint16_t s = 0; s < 6; ++s) {
        if (pool.slot(s).fading != 0) faded.push_back(s);
    }
    EXPECT_EQ(faded, (std::vector<std::int32_t>{0, 1}));
    EXPECT_EQ(pool.slot(0).fadeFramesTotal, 48000 * 250 / 1000);
}

TEST(ClassicLimit, TailsPerPipeFadesTheOldestTailOfThatPipe) {
    TableSamples samples;
    VoicePoolSetup setup = smallSetup(64, 4);  // threshold 4 (85 % of 4 taken upwards)
    setup.classic.tailsPerPipe = 2;
    VoicePool pool(48000, setup, samples);
    pool.startPipeVoice(2, 30);
    workerPass(pool);
    pool.startPipeVoice(2, 30);  // first tail (slot 0)
    workerPass(pool);
    finishCrossfades(pool);
    pool.startPipeVoice(2, 30);  // second tail (slot 1)
    workerPass(pool);
    finishCrossfades(pool);
    pool.startPipeVoice(0, 0);  // S = 4 reaches the threshold
    ASSERT_EQ(pool.counters().tailFades, 1u) << "note-on at the threshold fades one tail";
    pool.slot(0).fading = 0;  // undo it so that only the per-pipe rule acts below
    pool.releasePipeVoice(2, 30);
    EXPECT_EQ(pool.slot(0).fading, 1) << "the oldest of the two fadeable tails";
    EXPECT_EQ(pool.slot(1).fading, 0);
}

TEST(ClassicLimit, PoolOnlyGuardRefusesOnlyWithoutAFreeSlotAndRaisesTheRefusedByte) {
    TableSamples samples;
    VoicePool pool(48000, smallSetup(4, 3), samples);
    pool.raisePoolOnlyGuard();
    for (std::int32_t k = 0; k < 4; ++k) pool.startPipeVoice(0, k);
    workerPass(pool);
    EXPECT_EQ(pool.activeCount(), 4u) << "the limit of 3 stereo voices does not apply";
    EXPECT_FALSE(pool.noteRefused());
    pool.releasePipeVoice(0, 0);
    workerPass(pool);
    finishCrossfades(pool);
    pool.startPipeVoice(0, 10);
    EXPECT_EQ(pool.mappedSlot(0, 10), -1);
    EXPECT_TRUE(pool.noteRefused());
    EXPECT_EQ(pool.counters().rejected, 1u);
    EXPECT_EQ(pool.counters().stolen, 0u) << "nothing is stolen under the guard";
    EXPECT_EQ(pool.counters().tailFades, 0u);
}

// The voice budget of live play's overload guard holds under the pool-only guard too: a note beyond
// it takes a release tail or is refused (never a held voice), and shedding fades the oldest tails
// until the voices not already fading fit, without allocating.
TEST(VoiceBudget, NoteOnTakesTailsOrIsRefusedAndSheddingFadesTheOldestTails) {
    TableSamples samples;
    VoicePool pool(48000, smallSetup(64, 3 * 64), samples);
    pool.raisePoolOnlyGuard();
    for (std::int32_t k = 0; k < 6; ++k) pool.startPipeVoice(0, k);
    workerPass(pool);
    for (std::int32_t k = 0; k < 4; ++k) pool.releasePipeVoice(0, k);  // tails 0 … 3, oldest first
    workerPass(pool);
    finishCrossfades(pool);
    pool.setVoiceBudget(3);

    fixtures::RealtimeViolationCounter violations;
    std::uint32_t shed = 0;
    {
        const RealtimeSection section;
        shed = pool.shedTails(480);
    }
    EXPECT_EQ(violations.counts().total(), 0u);
    EXPECT_EQ(shed, 3u) << "6 voices, 3 fit: three tails fade";
    for (std::uint16_t s = 0; s < 3; ++s) EXPECT_EQ(pool.slot(s).fading, 1) << "the oldest tails: " << s;
    EXPECT_EQ(pool.slot(3).fading, 0);
    EXPECT_EQ(pool.shedTails(480), 0u) << "the fading ones are already on their way";
    EXPECT_EQ(pool.counters().shedTails, 3u);

    // A new note steals a tail to fit; with only held voices left it is refused.
    pool.startPipeVoice(1, 0);
    EXPECT_GE(pool.mappedSlot(1, 0), 0);
    EXPECT_EQ(pool.counters().stolen, 4u) << "6 voices + 1 within 3: four tails taken";
    EXPECT_EQ(pool.stereoVoices(), 3u);
    pool.startPipeVoice(1, 1);
    EXPECT_EQ(pool.mappedSlot(1, 1), -1);
    EXPECT_EQ(pool.counters().overBudget, 1u);
    EXPECT_EQ(pool.counters().rejected, 1u);
    EXPECT_FALSE(pool.noteRefused()) << "a full budget is not a full pool";
    for (std::int32_t k = 4; k < 6; ++k) EXPECT_GE(pool.mappedSlot(0, k), 0) << "held voices are never taken";
}

// A one-shot pipe (its recording played through whatever the key does) that rings on after its key
// went up is shed like a tail, and taken for a new key, while one whose key is down is not: no
// other rule takes it.
TEST(VoiceBudget, SheddingTakesOneShotPipesRingingOnButNotHeldOnes) {
    TableSamples samples;
    samples.set(2, 7, 1, true);
    samples.set(2, 8, 1, true);
    VoicePool pool(48000, smallSetup(), samples);
    pool.raisePoolOnlyGuard();
    pool.startPipeVoice(2, 7);
    pool.startPipeVoice(2, 8);
    workerPass(pool);
    pool.releasePipeVoice(2, 7);
    workerPass(pool);
    ASSERT_TRUE(pool.slot(0).anyPlayerSounding());
    EXPECT_FALSE(pool.slot(0).isFadeableTail());
    EXPECT_TRUE(pool.slot(0).isSheddable());
    EXPECT_FALSE(pool.slot(1).isSheddable()) << "its key is down";
    pool.setVoiceBudget(0);
    EXPECT_EQ(pool.shedTails(480), 1u);
    EXPECT_EQ(pool.slot(0).fading, 1);
    EXPECT_EQ(pool.slot(1).fading, 0);

    // A key played while the budget is full takes the one-shot ringing on (no tail rule would),
    // not the held one: after a flood of one-shots a new key still sounds.
    pool.setVoiceBudget(2);
    pool.startPipeVoice(3, 1);
    EXPECT_GE(pool.mappedSlot(3, 1), 0);
    EXPECT_EQ(pool.counters().stolen, 1u);
    EXPECT_GE(pool.mappedSlot(2, 8), 0);
}

}  // namespace
}  // namespace sonnarius::engine::voice

namespace sonnarius::engine::voice {
namespace {

// Which slots are tails that may be faded or stolen, by the state of their perspective players: a
// player that has ended does not keep the others from being a tail, but some player must sound.
TEST(VoiceSlotTail, PlayersThatEndedDoNotKeepATailFromBeingFadeable) {
    using S = PlayerState;
    struct Case {
        const char* name;
        std::array<S, 3> states;
        std::uint8_t present;  // players 0..present-1 exist
        bool fadeable;
    };
    const Case cases[] = {
        {"one release", {S::Release}, 1, true},
        {"release and an ended player", {S::Release, S::Idle}, 2, true},
        {"ended player first", {S::Idle, S::Release, S::Release}, 3, true},
        {"every player ended", {S::Idle, S::Idle}, 2, false},
        {"still crossfading", {S::Release, S::ReleaseCrossfade}, 2, false},
        {"crossfading beside an ended player", {S::ReleaseCrossfade, S::Idle}, 2, false},
    };
    for (const Case& c : cases) {
        VoiceSlot slot;
        for (std::uint8_t i = 0; i < c.present; ++i) slot.players[i] = {true, c.states[i], 0, 0};
        EXPECT_EQ(slot.isFadeableTail(), c.fadeable) << c.name;
        slot.held = 1;
        EXPECT_FALSE(slot.isFadeableTail()) << c.name << ", held";
    }
}

// The players' side of note-on and note-off that the pool asks for.
// Its logs are filled inside real-time code: their room is taken beforehand.
struct RecordingHooks final : SlotPlayerHooks, PipeNoteRecords {
    RecordingHooks() {
        restruck.reserve(16);
        events.reserve(16);
    }
    void startPlayersNow(std::uint16_t) override {}
    void releaseNow(std::uint16_t) override {}
    bool rankDamped(std::int32_t rank) const override { return rank == 1; }
    void flagRestrike(std::uint16_t slot) override { restruck.push_back(slot); }
    void pipeStarted(std::int32_t rank, std::int32_t pipe) noexcept override { events.push_back({rank, pipe, true}); }
    void pipeReleased(std::int32_t rank, std::int32_t pipe) noexcept override {
        events.push_back({rank, pipe, false});
    }
    struct Event {
        std::int32_t rank, pipe;
        bool started;
        bool operator==(const Event&) const = default;
    };
    std::vector<std::uint16_t> restruck;
    std::vector<Event> events;
};

// Striking a pipe again damps its old slot's players when the rank has a damper; every note-on
// and note-off tells the live records of its pipe, also a release by a new strike.
TEST(VoicePool, AStruckAgainPipeOfADampedRankEngagesItsOldSlotsDamping) {
    TableSamples samples;
    VoicePool pool(48000, smallSetup(), samples);
    RecordingHooks hooks;
    pool.attachPlayers(&hooks);
    pool.setNoteRecords(&hooks);
    pool.startPipeVoice(1, 5);
    pool.startPipeVoice(1, 5);  // damped rank
    pool.startPipeVoice(2, 5);
    pool.startPipeVoice(2, 5);  // no damper
    EXPECT_EQ(hooks.restruck, (std::vector<std::uint16_t>{0}));
    using E = RecordingHooks::Event;
    EXPECT_EQ(hooks.events, (std::vector<E>{{1, 5, true}, {1, 5, false}, {1, 5, true}, {2, 5, true}, {2, 5, false},
                                            {2, 5, true}}));
    pool.releasePipeVoice(2, 5);
    EXPECT_EQ(hooks.events.back(), (E{2, 5, false}));
    pool.attachPlayers(nullptr);
}

}  // namespace
}  // namespace sonnarius::engine::voice
