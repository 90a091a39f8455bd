/*
 * Checks the ring that carries newly designed pipe parameters to the audio side, and
 * applyVoicingUpdates, which takes them out and writes them into the base and live tables. Tables
 * supplies both tables, the list of which voice plays which pipe and a FakeVoices that records
 * filter refreshes. A test pushes records, applies them with a slot limit and compares the tables.
 * The last test runs one producer thread against one consumer to show that records arrive whole
 * and in order.
 */
#include "player/settings/voicing_update_ring.h"

#include <gtest/gtest.h>

#include <memory>
#include <thread>
#include <vector>

#include "common/realtime.h"

using namespace sonnarius;
using namespace sonnarius::settings;

namespace {

// Sets the pitch factor in values[0] and a marker far behind it in values[68], so a test can tell
// a full copy of the record from one that changed just the pitch.
settings::PipeParams paramsWithPitch(float pitch, float marker = 0) {
    settings::PipeParams p;
    p.values[0] = pitch;
    p.values[68] = marker;
    return p;
}

class FakeVoices : public VoiceSlotControl {
public:
    std::vector<bool> active;
    std::vector<std::pair<std::int32_t, std::uint32_t>> refreshed;
    bool isActive(std::int32_t slot) const override {
        // The sign is checked before the cast, because -1, the mark for "no voice", would turn
        // into a huge index.
        return slot >= 0 && static_cast<std::size_t>(slot) < active.size() && active[static_cast<std::size_t>(slot)];
    }
    void refreshFilters(std::int32_t slot, std::uint32_t rampFrames) override {
        // Growing the vector may allocate memory, which realtime code must avoid.
        RealtimeExemption recording;  // the fake's record, not the code under test
        refreshed.emplace_back(slot, rampFrames);
    }
};

// The tables are flat: a pipe lies at rank index times kKeysPerRank plus key index. voiceOf starts
// at -1, so no pipe has a voice until a test gives it one.
struct Tables {
    explicit Tables(std::size_t ranks)
        : base(ranks * settings::kKeysPerRank),
          live(ranks * settings::kKeysPerRank),
          voiceOf(ranks * settings::kKeysPerRank, -1) {}
    std::vector<settings::PipeParams> base;
    std::vector<settings::PipeParams> live;
    std::vector<std::int32_t> voiceOf;
    FakeVoices voices;
    // The result refers to these tables and does not copy them, as the tests see the changes in
    // t.live. The Tables object has to outlive it.
    settings::LiveVoicingTables liveTables(double rate = 48000) { return {live, voiceOf, &voices, rate}; }
};

}  // namespace

TEST(VoicingUpdateRing, FullAt8192AndCountsTheRefusedPush) {
    auto ring = std::make_unique<settings::VoicingUpdateRing>();
    for (std::uint32_t i = 0; i < settings::VoicingUpdateRing::kSlots; ++i)
        ASSERT_TRUE(ring->push(0, i % 61, settings::PipeParams{}));
    // A push into a full ring is refused and counted; it does not overwrite the oldest record, so
    // pending stays the same.
    EXPECT_FALSE(ring->push(0, 0, settings::PipeParams{}));
    EXPECT_EQ(ring->overflowCount(), 1u);
    EXPECT_EQ(ring->pending(), settings::VoicingUpdateRing::kSlots);

    Tables t(1);
    auto live = t.liveTables();
    EXPECT_EQ(settings::applyVoicingUpdates(*ring, t.base, live, 1), 1u);
    EXPECT_TRUE(ring->push(0, 0, settings::PipeParams{}));  // one slot freed
    EXPECT_FALSE(ring->push(0, 0, settings::PipeParams{}));
    EXPECT_EQ(ring->overflowCount(), 2u);
}

TEST(VoicingUpdateRing, RefusesIndicesOutsideTheSlotFields) {
    auto ring = std::make_unique<settings::VoicingUpdateRing>();
    // The highest accepted indices are rank 65535 and key 60. A push beyond them is refused as
    // invalid and does not add to the overflow count, which stands for a full ring alone.
    EXPECT_FALSE(ring->push(65536, 0, settings::PipeParams{}));
    EXPECT_FALSE(ring->push(0, 61, settings::PipeParams{}));
    EXPECT_TRUE(ring->push(65535, 60, settings::PipeParams{}));
    EXPECT_EQ(ring->overflowCount(), 0u);
}

TEST(ApplyVoicingUpdates, CopiesIntoBothTablesAndCarriesTheLivePitchOfAPlayingVoice) {
    auto ring = std::make_unique<settings::VoicingUpdateRing>();
    Tables t(2);
    const std::size_t held = 1 * settings::kKeysPerRank + 24;  // rank index 1, MIDI 60
    const std::size_t idle = 0 * settings::kKeysPerRank + 5;
    t.base[held] = paramsWithPitch(1.0f);
    // The live pitch is 1.001 times the designed one. The update keeps that ratio for the playing
    // voice: the new design of 1.002 gives 1.002 * 1.001 = 1.003002, so the tone does not jump
    // back.
    t.live[held] = paramsWithPitch(1.001f);  // drawn away by the pipe attraction
    t.voiceOf[held] = 3;
    t.voices.active = {false, false, false, true};
    t.base[idle] = paramsWithPitch(1.0f);
    // This pipe is off by a factor of 1.01 too, but voiceOf is -1 here. Its live pitch becomes 0.5
    // and not 0.505.
    t.live[idle] = paramsWithPitch(1.01f);

    ASSERT_TRUE(ring->push(1, 24, paramsWithPitch(1.002f, 7.0f)));
    ASSERT_TRUE(ring->push(0, 5, paramsWithPitch(0.5f)));
    auto live = t.liveTables(44100);
    EXPECT_EQ(settings::applyVoicingUpdates(*ring, t.base, live, 4096), 2u);

    EXPECT_FLOAT_EQ(t.base[held].values[0], 1.002f);
    EXPECT_EQ(t.base[held].values[68], 7.0f);
    EXPECT_EQ(t.base[held].generation, 1u);
    EXPECT_FLOAT_EQ(t.live[held].values[0], 1.002f * 1.001f);
    EXPECT_EQ(t.live[held].values[68], 7.0f);
    EXPECT_EQ(t.live[held].generation, 1u);
    // No voice plays the idle pipe: its live record simply takes the new values.
    EXPECT_FLOAT_EQ(t.live[idle].values[0], 0.5f);
    ASSERT_EQ(t.voices.refreshed.size(), 1u);
    // The ramp is a 25th of a second: 44100 / 25 = 1764 frames, for slot 3, the one active voice.
    EXPECT_EQ(t.voices.refreshed[0], std::make_pair(std::int32_t{3}, std::uint32_t{44100 / 25}));
    EXPECT_EQ(settings::applyVoicingUpdates(*ring, t.base, live, 4096), 0u);
}

TEST(ApplyVoicingUpdates, InactiveVoiceOrZeroOldPitchTakesTheNewPitchAsIs) {
    auto ring = std::make_unique<settings::VoicingUpdateRing>();
    Tables t(1);
    t.voices.active = {false, true};
    t.voiceOf[0] = 0;  // a finished voice still listed
    t.live[0] = paramsWithPitch(2.0f);
    // With a designed pitch of 0 there is no ratio to keep, as 2.0 / 0 is not a usable factor, so
    // the new 1.5 is taken directly.
    t.voiceOf[1] = 1;  // playing, but the designed record was never filled
    t.live[1] = paramsWithPitch(2.0f);
    ring->push(0, 0, paramsWithPitch(1.5f));
    ring->push(0, 1, paramsWithPitch(1.5f));
    // In whole numbers 10 / 25 is 0, and the ramp length is raised to 1.
    auto live = t.liveTables(10);  // a tiny rate still ramps over at least one frame
    settings::applyVoicingUpdates(*ring, t.base, live, 4096);
    EXPECT_FLOAT_EQ(t.live[0].values[0], 1.5f);
    EXPECT_FLOAT_EQ(t.live[1].values[0], 1.5f);
    ASSERT_EQ(t.voices.refreshed.size(), 1u);
    EXPECT_EQ(t.voices.refreshed[0].second, 1u);
}

TEST(ApplyVoicingUpdates, ConsumesASlotBeyondTheTableWithoutEffectAndHonoursMaxSlots) {
    auto ring = std::make_unique<settings::VoicingUpdateRing>();
    Tables t(1);
    ring->push(1, 0, paramsWithPitch(9.0f));  // rank index 1 of a one-rank table
    ring->push(0, 0, paramsWithPitch(2.0f));
    ring->push(0, 1, paramsWithPitch(3.0f));
    auto live = t.liveTables();
    // The record outside the table counts towards the limit of 2, so this call handles it and the
    // pitch of 2.0. The third record waits for the next call, and key 1 still has generation 0.
    EXPECT_EQ(settings::applyVoicingUpdates(*ring, t.base, live, 2), 2u);
    EXPECT_FLOAT_EQ(t.base[0].values[0], 2.0f);
    EXPECT_EQ(t.base[1].generation, 0u);
    EXPECT_EQ(settings::applyVoicingUpdates(*ring, t.base, live, 2), 1u);
    EXPECT_FLOAT_EQ(t.base[1].values[0], 3.0f);
}

// Run under ThreadSanitizer by scripts/test.sh (suites named *Concurrency).
TEST(VoicingUpdateRingConcurrency, ConsumerSeesEveryRecordWholeAndInOrder) {
    auto ring = std::make_unique<settings::VoicingUpdateRing>();
    constexpr std::uint32_t kRecords = 60000;  // several laps of the ring
    Tables t(1);
    std::thread producer([&] {
        for (std::uint32_t i = 0; i < kRecords;) {
            settings::PipeParams p;
            // Fills the whole record with one number, so a mix of two records shows as values[0]
            // differing from values[68]. A float holds whole numbers up to 60000 exactly.
            for (float& v : p.values) v = static_cast<float>(i);
            if (ring->push(0, i % settings::kKeysPerRank, p)) {
                // Moves on only after an accepted push. A refused record is tried again, so no
                // number is skipped.
                ++i;
            } else {
                std::this_thread::yield();
            }
        }
    });
    std::uint32_t seen = 0;
    std::vector<std::uint32_t> generations(settings::kKeysPerRank, 0);
    bool wholeAndOrdered = true;
    auto live = t.liveTables();
    while (seen < kRecords) {
        const std::uint32_t before = seen;
        // A batch of up to 97 is larger than the 61 keys, so a key can be written twice in one
        // call. With before = 0 and seen = 97, records 36 to 96 are still in the table, while
        // record 35 was replaced by 96.
        seen += settings::applyVoicingUpdates(*ring, t.base, live, 97);
        for (std::uint32_t i = before; i < seen; ++i) {
            const settings::PipeParams& rec = t.base[i % settings::kKeysPerRank];
            ++generations[i % settings::kKeysPerRank];
            // Only the record of the last consumed sequence number per key can be checked afterwards.
            if (i + settings::kKeysPerRank >= seen &&
                (rec.values[0] != static_cast<float>(i) || rec.values[68] != rec.values[0]))
                wholeAndOrdered = false;
        }
        if (seen == before) std::this_thread::yield();
    }
    producer.join();
    EXPECT_TRUE(wholeAndOrdered);
    // Every applied record raises the generation of its key by one, so equal counts show that none
    // was lost or applied twice.
    for (std::size_t k = 0; k < settings::kKeysPerRank; ++k) EXPECT_EQ(t.base[k].generation, generations[k]);
    EXPECT_EQ(ring->pending(), 0u);
}
