// The reference run's key loads: the random load against its voice target, its hold times and
// restart; the musical load's built-in score and its tempo.
#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <vector>

#include "common/realtime.h"
#include "player/measure/reference_load.h"

namespace sonnarius::measure {
namespace {

struct Key {
    std::int32_t manual, note;
    bool down;
    std::uint64_t frame;
};

// Records the keys and keeps the held ones, each sounding one stereo voice.
struct HeldKeys final : KeyEventSink {
    HeldKeys() { events.reserve(200000); }
    std::vector<Key> events;
    std::map<std::pair<std::int32_t, std::int32_t>, std::uint64_t> held;  // key -> frame pressed
    std::uint64_t frame = 0;
    void setKey(std::int32_t manual, std::int32_t note, bool down) noexcept override {
        events.push_back({manual, note, down, frame});
        const RealtimeExemption bookkeeping;  // the map is the test's, not the load's
        if (down)
            held[{manual, note}] = frame;
        else
            held.erase({manual, note});
    }
};

constexpr std::uint32_t kRate = 48000;
constexpr std::uint64_t kBlock = 256;

TEST(RandomLoad, FillsUpToItsTargetAndHoldsEachKeyWithinItsRange) {
    ReferenceLoadGenerator load(ReferenceLoad::random);
    HeldKeys keys;
    LoadControl control;
    control.active = true;
    control.target = 12;
    std::size_t mostHeld = 0, blocksAtTarget = 0;
    std::vector<std::uint64_t> holds;
    for (int b = 0; b < 4000; ++b) {  // 21 s
        const std::size_t before = keys.events.size();
        const auto voices = static_cast<std::uint32_t>(keys.held.size());
        std::map<std::pair<std::int32_t, std::int32_t>, std::uint64_t> pressedAt = keys.held;
        {
            const RealtimeSection section;
            load.block(kBlock, kRate, voices, control, keys);
        }
        std::size_t presses = 0;
        for (std::size_t i = before; i < keys.events.size(); ++i) {
            const Key& k = keys.events[i];
            presses += k.down ? 1 : 0;
            if (!k.down) holds.push_back(keys.frame - pressedAt.at({k.manual, k.note}));
            EXPECT_GE(k.manual, 2);
            EXPECT_LE(k.manual, 4);
            EXPECT_GE(k.note, 36);
            EXPECT_LE(k.note, 96);
        }
        ASSERT_LE(presses, 1u);  // one key per block at most
        if (voices >= control.target) {
            EXPECT_EQ(presses, 0u);  // the target reached: releases only
        }
        mostHeld = std::max(mostHeld, keys.held.size());
        blocksAtTarget += keys.held.size() == control.target ? 1 : 0;
        keys.frame += kBlock;
    }
    EXPECT_EQ(mostHeld, 12u);
    EXPECT_GT(blocksAtTarget, 2000u);
    ASSERT_FALSE(holds.empty());
    // 60..959 ms or 2000..3999 ms, released by the first block that starts past the time.
    bool shortHold = false, longHold = false;
    for (const std::uint64_t h : holds) {
        const double ms = static_cast<double>(h) * 1000.0 / kRate;
        EXPECT_TRUE((ms >= 60.0 && ms < 959.0 + 6.0) || (ms >= 2000.0 && ms < 3999.0 + 6.0)) << ms;
        shortHold = shortHold || ms < 1000.0;
        longHold = longHold || ms >= 2000.0;
    }
    EXPECT_TRUE(shortHold);
    EXPECT_TRUE(longHold);
    EXPECT_EQ(load.noteOns() - load.noteOffs(), keys.held.size());
}

TEST(RandomLoad, ReleasesEverythingWhenTheTestStopsAndRepeatsItselfOnANewRun) {
    ReferenceLoadGenerator load(ReferenceLoad::random);
    HeldKeys keys;
    LoadControl control;
    control.active = true;
    control.target = 100;
    const auto play = [&](int blocks) {
        std::vector<Key> presses;
        for (int b = 0; b < blocks; ++b) {
            const std::size_t before = keys.events.size();
            load.block(kBlock, kRate, static_cast<std::uint32_t>(keys.held.size()), control, keys);
            for (std::size_t i = before; i < keys.events.size(); ++i)
                if (keys.events[i].down) presses.push_back({keys.events[i].manual, keys.events[i].note, true, 0});
        }
        return presses;
    };
    const std::vector<Key> first = play(30);
    EXPECT_FALSE(keys.held.empty());
    control.active = false;
    play(1);
    EXPECT_TRUE(keys.held.empty());
    // A new run of the test (seen between its runs): the same keys in the same order.
    control.run = 1;
    play(1);
    control.active = true;
    const std::vector<Key> again = play(30);
    ASSERT_EQ(again.size(), first.size());
    for (std::size_t i = 0; i < first.size(); ++i) {
        EXPECT_EQ(again[i].manual, first[i].manual) << i;
        EXPECT_EQ(again[i].note, first[i].note) << i;
    }
}

TEST(ReferenceScore, IsFortyEightBarsOfChordsAndRuns) {
    const auto& score = referenceScore();
    const auto row = [](const ScoreEvent& e) {
        return std::make_tuple(e.onset, e.release, e.manualOne, static_cast<int>(e.note));
    };
    using R = std::tuple<double, double, bool, int>;
    const std::vector<R> first = {{0, 0.35, false, 72}, {0, 0.35, false, 76}, {0, 0.35, false, 79},
                                  {0, 0.35, false, 84}, {0, 0.8, false, 48},  {0, 0.8, false, 52},
                                  {0, 0.8, false, 55},  {0, 1.8, true, 36},   {0.5, 0.85, false, 72}};
    for (std::size_t i = 0; i < first.size(); ++i) EXPECT_EQ(row(score[i]), first[i]) << i;
    EXPECT_EQ(score.back().onset, 191.75);
    EXPECT_NEAR(score.back().release, 191.97, 1e-9);
    EXPECT_FALSE(score.back().manualOne);
    EXPECT_EQ(score.back().note, 65);
    for (std::size_t i = 1; i < score.size(); ++i) EXPECT_LE(score[i - 1].onset, score[i].onset) << i;
    for (const ScoreEvent& e : score) EXPECT_LT(e.release, kScorePassBeats);
}

TEST(MusicalLoad, PlaysTheScoreAtItsTempoOnAllManuals) {
    ReferenceLoadGenerator load(ReferenceLoad::musical);
    HeldKeys keys;
    LoadControl control;
    control.active = true;
    control.tempoPercent = 10.0;  // 0.2 beats per second
    load.block(kBlock, kRate, 0, control, keys);
    // The first onset: the upper chord and lower triad on manuals 2, 3 and 4, the bass on manual 1.
    EXPECT_EQ(keys.events.size(), 4u * 3u + 3u * 3u + 1u);
    EXPECT_EQ(keys.held.count({1, 36}), 1u);
    EXPECT_EQ(keys.held.count({4, 84}), 1u);
    // 0.35 beats (1.75 s) later the upper chord is released; the lower triad (0.8) still sounds.
    for (int b = 0; b < 1.76 * kRate / kBlock; ++b) load.block(kBlock, kRate, 0, control, keys);
    EXPECT_EQ(keys.held.count({2, 72}), 0u);
    EXPECT_EQ(keys.held.count({2, 48}), 1u);
    // A stopped test releases everything in the next block.
    control.active = false;
    load.block(kBlock, kRate, 0, control, keys);
    EXPECT_TRUE(keys.held.empty());
    EXPECT_EQ(load.noteOns(), load.noteOffs());
}

}  // namespace
}  // namespace sonnarius::measure
