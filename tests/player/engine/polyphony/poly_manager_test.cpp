#include "player/engine/polyphony/poly_manager.h"

#include <gtest/gtest.h>

#include <cmath>
#include <map>
#include <vector>

#include "player/engine/living/stream_pressure.h"
#include "tests/support/realtime/realtime_guard.h"

namespace sonnarius::engine::polyphony {
namespace {

NormalizedPolySettings defaults(std::uint32_t limit = 100) {
    PolyphonySettings settings;
    settings.limit.store(limit);
    settings.enabled.store(1);
    return settings.normalized();
}

TEST(PolyphonySettings, NormalizedClampsImpossibleValues) {
    PolyphonySettings s;
    s.limit.store(0);
    s.fadeAtPercent.store(0);
    s.headroomPercent.store(50);
    s.fadeMaxMs.store(5000);
    s.fadeMinMs.store(4000);
    s.ageMaxMs.store(10);
    s.ageMinMs.store(1);
    s.perTickCap.store(0);
    s.loadThreshold.store(1000);
    s.silenceTenthsDb.store(-905);
    NormalizedPolySettings n = s.normalized();
    EXPECT_EQ(n.limit, 1u);
    EXPECT_EQ(n.fadeAtPercent, 1u);
    EXPECT_EQ(n.headroomPercent, 100u);
    EXPECT_EQ(n.fadeMaxMs, 2000u);
    EXPECT_EQ(n.fadeMinMs, 2000u);
    EXPECT_EQ(n.ageMaxMs, 100u);
    EXPECT_EQ(n.ageMinMs, 50u);
    EXPECT_EQ(n.perTickCap, 1u);
    EXPECT_EQ(n.loadThreshold, 990u);
    EXPECT_DOUBLE_EQ(n.silenceDb, -90.5);
    s.fadeAtPercent.store(150);
    s.perTickCap.store(5000);
    n = s.normalized();
    EXPECT_EQ(n.fadeAtPercent, 99u);
    EXPECT_EQ(n.perTickCap, 1024u);
}

// Limit 100, fade at 80 %: 80, 90 and 100 sounding voices are pressures 0, 0.5 and 1.
TEST(PolyFormulas, TableAtPressureZeroHalfAndOne) {
    const NormalizedPolySettings s = defaults(100);
    struct Case {
        double sounding, h;
        std::uint32_t quota;
        double fadeMs, ageMs, marginDb;
    };
    const Case cases[] = {
        {80, 0.0, 1, 250.0, 6000.0, 25.0},
        {90, 0.5, 32, 173.2, 1549.2, 15.5},
        {100, 1.0, 64, 120.0, 400.0, 6.0},
        {150, 1.0, 64, 120.0, 400.0, 6.0},
    };
    for (const Case& c : cases) {
        const double h = polyPressure(s, c.sounding, 100);
        EXPECT_DOUBLE_EQ(h, c.h) << c.sounding;
        EXPECT_EQ(polyQuota(s, h), c.quota) << c.sounding;
        EXPECT_NEAR(polyFadeFrames(s, h, 48000) / 48.0, c.fadeMs, 0.1) << c.sounding;
        EXPECT_NEAR(polyAgeLimitMs(s, h), c.ageMs, 0.1) << c.sounding;
        EXPECT_NEAR(polyMarginDb(s, h), c.marginDb, 1e-9) << c.sounding;
    }
    EXPECT_DOUBLE_EQ(polyPressure(s, 0, 0), 1.0);
}

BandLevels single(std::size_t band, float level) {
    BandLevels l{};
    l[band] = level;
    return l;
}

struct Selection {
    std::vector<PolyCandidate> candidates;
    std::vector<BandLevels> bands;
    BandStats merged;
    std::vector<PolyDecision> decisions = std::vector<PolyDecision>(64);
    PolySelectScratch scratch{64};
    double pressure = -1;
    std::uint32_t maskable = 0;

    void add(std::uint16_t slot, float level, std::uint32_t ageMs, const BandLevels& levels) {
        candidates.push_back({slot, level, 0, ageMs});
        bands.push_back(levels);
        merged.add(slot, levels);
    }
    std::vector<PolyDecision> run(const NormalizedPolySettings& s, double sounding) {
        const std::size_t n =
            selectPolyCuts(scratch, s, sounding, 100, 48000, candidates, bands, merged, decisions, pressure, maskable);
        return {decisions.begin(), decisions.begin() + static_cast<std::ptrdiff_t>(n)};
    }
};

TEST(SelectPolyCuts, WithoutPressureOnlySilenceIsFaded) {
    Selection sel;
    sel.add(1, std::pow(10.0f, -130.0f / 20.0f), 100, single(3, 1e-6f));
    sel.add(2, 0.001f, 60000, single(3, 0.001f));  // old and masked, but there is no pressure
    sel.add(3, 0.5f, 10, single(3, 0.5f));
    const auto cuts = sel.run(defaults(), 10);
    EXPECT_DOUBLE_EQ(sel.pressure, 0.0);
    ASSERT_EQ(cuts.size(), 1u);
    EXPECT_EQ(cuts[0].slot, 1);
    EXPECT_EQ(cuts[0].stage, kStageSilence);
    EXPECT_EQ(cuts[0].fadeFrames, 960u);  // 20 ms
    EXPECT_GE(sel.maskable, 1u);          // the masking count is still produced
}

TEST(SelectPolyCuts, StagesRunInOrderAndNeverPickTwice) {
    Selection sel;
    sel.add(10, 0.4f, 9000, single(5, 0.4f));       // old (stage 6), also loud
    sel.add(11, 0.8f, 100, single(5, 0.8f));        // loudest of band 5
    sel.add(12, 0.0005f, 100, single(5, 0.0005f));  // 64 dB under the loudest: masked
    sel.add(13, 0.3f, 100, single(20, 0.3f));       // alone in its band
    const auto cuts = sel.run(defaults(), 100);     // h = 1
    ASSERT_EQ(cuts.size(), 4u);
    EXPECT_EQ(cuts[0].slot, 10);
    EXPECT_EQ(cuts[0].stage, kStageAge);
    EXPECT_FLOAT_EQ(cuts[0].score, 9000.0f);
    EXPECT_EQ(cuts[1].slot, 12);
    EXPECT_EQ(cuts[1].stage, kStageMasking);
    EXPECT_NEAR(cuts[1].score, 20 * std::log10(0.0005 / 0.8), 1e-3);
    // Stage 2 takes what is left, quietest first.
    EXPECT_EQ(cuts[2].slot, 13);
    EXPECT_EQ(cuts[2].stage, kStageQuietest);
    EXPECT_EQ(cuts[3].slot, 11);
    EXPECT_EQ(cuts[2].fadeFrames, 48u * 120u);
}

// A tail that is the loudest sound in every band is judged against the second-loudest levels,
// so it does not mask itself; the quiet one beside it is masked.
TEST(SelectPolyCuts, LoudestOwnerIsNotMaskedByItself) {
    Selection sel;
    BandLevels loud{}, quiet{};
    loud.fill(0.5f);
    quiet.fill(0.001f);
    sel.add(1, 0.5f, 100, loud);
    sel.add(2, 0.001f, 100, quiet);
    NormalizedPolySettings s = defaults();
    s.stage[kStageQuietest] = false;
    const auto cuts = sel.run(s, 90);
    EXPECT_EQ(sel.maskable, 1u);
    ASSERT_EQ(cuts.size(), 1u);
    EXPECT_EQ(cuts[0].slot, 2);
    EXPECT_NEAR(cuts[0].score, 20 * std::log10(0.001 / 0.5), 1e-3);
}

TEST(SelectPolyCuts, DecisionArrayBoundsTheCuts) {
    Selection sel;
    for (std::uint16_t i = 0; i < 40; ++i) sel.add(i, 1e-8f, 10, single(1, 1e-8f));
    sel.decisions.resize(16);
    const auto cuts = sel.run(defaults(), 100);
    EXPECT_EQ(cuts.size(), 16u);
}

// ---- The manager with a pool ----

class Samples final : public voice::PipeSampleLookup {
public:
    std::map<std::int32_t, std::uint8_t> perspectives;  // by rank; default 1
    voice::PipeSamples find(std::int32_t rank, std::int32_t) const override {
        const auto it = perspectives.find(rank);
        return {this, it == perspectives.end() ? std::uint8_t{1} : it->second, false};
    }
};

struct ManagerFixture {
    Samples samples;
    FundamentalBandSource bands;
    PolyphonySettings settings;
    PolyDecisionRing ring;
    voice::VoicePool pool;
    PolyManager manager;
    std::uint64_t now = 0;

    explicit ManagerFixture(std::uint32_t limit, std::uint32_t slots = 256)
        : pool(48000, setup(slots), samples), manager(settings, pool, bands, ring) {
        settings.enabled.store(1);
        settings.limit.store(limit);
        pool.setAdmission(&manager);
    }
    static voice::VoicePoolSetup setup(std::uint32_t slots) {
        voice::VoicePoolSetup s;
        s.slotCount = slots;
        s.rankCount = 8;
        return s;
    }
    // Starts and builds a note; a released one is moved past its release crossfade.
    std::int32_t note(std::int32_t rank, std::int32_t pipe, double level, bool released) {
        pool.startPipeVoice(rank, pipe);
        const std::int32_t s = pool.mappedSlot(rank, pipe);
        if (s < 0) return -1;
        voice::VoiceSlot& slot = pool.slot(static_cast<std::uint16_t>(s));
        slot.startPlayers();
        slot.level = level;
        if (released) {
            pool.releasePipeVoice(rank, pipe);
            slot.release();
            for (auto& p : slot.players) {
                if (p.present) p.state = voice::PlayerState::Release;
            }
        }
        return s;
    }
    void tick(std::uint32_t load, PolyIoCounters io = {}) {
        now += 20;
        manager.tick(960, {now, load, io, false});
    }
};

// Under a DSP load of 900 ‰ the limit falls by 8 % every 100 ms to 20 % of the configured limit;
// 2 s after the load ends it recovers by 1 % of the limit per second.
TEST(PolyManager, DynamicLimitTimeline) {
    ManagerFixture f(100);
    for (int i = 0; i < 200; ++i) f.note(i / 61, i % 61, 0.5, false);
    f.tick(100);
    EXPECT_DOUBLE_EQ(f.manager.dynamicLimit(), 100.0);
    f.tick(900);  // t = 40: first cut
    EXPECT_NEAR(f.manager.dynamicLimit(), 92.0, 1e-9);
    for (int i = 0; i < 4; ++i) f.tick(900);  // 60..120: one more cut at 140? not yet
    EXPECT_NEAR(f.manager.dynamicLimit(), 92.0, 1e-9);
    f.tick(900);  // t = 140: 100 ms after the first cut
    EXPECT_NEAR(f.manager.dynamicLimit(), 92.0 * 0.92, 1e-9);
    for (int i = 0; i < 200; ++i) f.tick(900);
    EXPECT_NEAR(f.manager.dynamicLimit(), 20.0, 1e-9);
    EXPECT_EQ(f.settings.effectiveLimit.load(), 20u);
    EXPECT_EQ(f.settings.reserveAllowed.load(), 0u);

    for (int i = 0; i < 99; ++i) f.tick(100);  // 1980 ms without pressure: no recovery yet
    EXPECT_NEAR(f.manager.dynamicLimit(), 20.0, 1e-9);
    for (int i = 0; i < 51; ++i) f.tick(100);  // one more second
    EXPECT_NEAR(f.manager.dynamicLimit(), 21.0, 0.05);
}

TEST(PolyManager, IoPressure) {
    struct Case {
        const char* name;
        PolyIoCounters first, second;
        bool pressure;
    };
    const Case cases[] = {
        {"queue deeper than 6000", {}, {6001, 0, 0, 0}, true},
        {"queue at 6000", {}, {6000, 0, 0, 0}, false},
        {"a miss since the last tick", {0, 5, 0, 0}, {0, 6, 0, 0}, true},
        {"21 loads of 900 us against 200", {0, 0, 21, 21 * 200}, {0, 0, 42, 21 * 200 + 21 * 900}, true},
        {"20 loads are too few to judge", {0, 0, 21, 21 * 200}, {0, 0, 41, 21 * 200 + 20 * 900}, false},
        {"slow loads, but not 3x the average", {0, 0, 21, 21 * 400}, {0, 0, 42, 21 * 400 + 21 * 900}, false},
    };
    for (const Case& c : cases) {
        ManagerFixture f(100);
        f.tick(0, c.first);
        f.tick(0, c.second);
        EXPECT_EQ(f.settings.ioPressure.load(), c.pressure ? 1u : 0u) << c.name;
        if (!c.pressure) continue;
        PolyIoCounters calm = c.second;
        calm.queueDepth = 0;
        for (int i = 0; i < 49; ++i) f.tick(0, calm);  // held for 1000 ms
        EXPECT_EQ(f.settings.ioPressure.load(), 1u) << c.name;
        f.tick(0, calm);
        EXPECT_EQ(f.settings.ioPressure.load(), 0u) << c.name;
    }
}

// The player's streaming counters (pages and chunks added together) drive the tick through its
// I/O source, whatever the block hands it: a miss since the last tick raises I/O pressure, which
// cuts the limit every 100 ms like DSP pressure and forbids the reserve; the flag stays on for
// 1000 ms after the last sign, and the limit recovers 2 s after that.
TEST(PolyManager, StreamCountersDriveIoPressureAndTheDynamicLimit) {
    ManagerFixture f(100);
    for (int i = 0; i < 200; ++i) f.note(i / 61, i % 61, 0.5, false);
    snstream::StreamCounters pages;
    snstream::ChunkIoCounters chunks;
    const living::StreamPressureCounters io(pages, chunks);
    f.manager.setIoSource(&io);
    const PolyIoCounters ignored{7000, 0, 0, 0};  // what a block without streaming would hand over
    f.tick(100, ignored);                         // t = 20: the first look
    EXPECT_EQ(f.settings.ioPressure.load(), 0u);
    EXPECT_EQ(f.settings.reserveAllowed.load(), 1u);
    EXPECT_DOUBLE_EQ(f.manager.dynamicLimit(), 100.0);

    chunks.misses.store(2);  // t = 40: a chunk missed its read
    f.tick(100, ignored);
    EXPECT_EQ(f.settings.ioPressure.load(), 1u);
    EXPECT_EQ(f.settings.reserveAllowed.load(), 0u);
    EXPECT_NEAR(f.manager.dynamicLimit(), 92.0, 1e-9);
    while (f.now < 1020) f.tick(100, ignored);  // held through t = 1020: cuts at 140, 240 … 940
    EXPECT_EQ(f.settings.ioPressure.load(), 1u);
    const double low = 100.0 * std::pow(0.92, 10);
    EXPECT_NEAR(f.manager.dynamicLimit(), low, 1e-6);
    f.tick(100, ignored);  // t = 1040
    EXPECT_EQ(f.settings.ioPressure.load(), 0u);
    while (f.now < 3000) f.tick(100, ignored);  // no recovery until 2 s after the pressure
    EXPECT_NEAR(f.manager.dynamicLimit(), low, 1e-6);
    while (f.now < 4000) f.tick(100, ignored);  // then 1 % of the limit per second
    EXPECT_NEAR(f.manager.dynamicLimit(), low + 1.0, 1e-6);

    // A page queue and a chunk queue that together pass 6000 raise it again; so does a page miss.
    pages.queueLength.store(3000);
    chunks.qDepth.store(3001);
    f.tick(100, ignored);
    EXPECT_EQ(f.settings.ioPressure.load(), 1u);
    EXPECT_LT(f.manager.dynamicLimit(), low);
    pages.queueLength.store(0);
    chunks.qDepth.store(0);
    for (int i = 0; i < 60; ++i) f.tick(100, ignored);
    EXPECT_EQ(f.settings.ioPressure.load(), 0u);
    pages.misses.fetch_add(1);
    f.tick(100, ignored);
    EXPECT_EQ(f.settings.ioPressure.load(), 1u);
}

// The sums the tick sees: queue depths, misses, reads and read time of both services; a chunk
// queue depth caught below zero counts as empty.
TEST(StreamPressureCounters, AddsThePageAndChunkServices) {
    snstream::StreamCounters pages;
    snstream::ChunkIoCounters chunks;
    pages.queueLength.store(10);
    pages.misses.store(3);
    pages.pageReadCalls.store(7);
    pages.pageReadUs.store(7000);
    chunks.qDepth.store(5);
    chunks.misses.store(4);
    chunks.loads.store(20);
    chunks.loadUs.store(4000);
    const living::StreamPressureCounters io(pages, chunks);
    PolyIoCounters c = io.ioCounters();
    EXPECT_EQ(c.queueDepth, 15u);
    EXPECT_EQ(c.misses, 7u);
    EXPECT_EQ(c.loads, 27u);
    EXPECT_EQ(c.loadTimeUs, 11000u);
    chunks.qDepth.store(-2);
    c = io.ioCounters();
    EXPECT_EQ(c.queueDepth, 10u);
}

// Slow reads: 21 page and chunk reads averaging 900 us after reads of 200 us raise pressure; the
// source is read once per tick, not per sub-block.
TEST(StreamPressureCounters, SlowReadsRaisePressureOncePerTick) {
    ManagerFixture f(100);
    snstream::StreamCounters pages;
    snstream::ChunkIoCounters chunks;
    struct Counting final : PolyIoSource {
        explicit Counting(const PolyIoSource& inner) : inner(inner) {}
        const PolyIoSource& inner;
        mutable int reads = 0;
        PolyIoCounters ioCounters() const noexcept override {
            ++reads;
            return inner.ioCounters();
        }
    };
    const living::StreamPressureCounters real(pages, chunks);
    const Counting io(real);
    f.manager.setIoSource(&io);
    chunks.loads.store(21);
    chunks.loadUs.store(21 * 200);
    f.now += 20;
    f.manager.tick(480, {f.now, 100, {}, false});
    f.manager.tick(480, {f.now, 100, {}, false});
    EXPECT_EQ(io.reads, 1);
    EXPECT_EQ(f.settings.ioPressure.load(), 0u);
    pages.pageReadCalls.store(11);
    pages.pageReadUs.store(11 * 900);
    chunks.loads.store(31);
    chunks.loadUs.store(21 * 200 + 10 * 900);
    f.tick(100);
    EXPECT_EQ(io.reads, 2);
    EXPECT_EQ(f.settings.ioPressure.load(), 1u);
}

// A three-perspective note with two voices left under the limit borrows from the reserve at low
// load; at high load it fades the quietest tails in 30 ms instead, only as many as it needs.
TEST(PolyManager, AdmissionTable) {
    struct Case {
        const char* name;
        std::uint32_t load;
        bool emergencyOn;
        std::uint32_t limit, held, tails;
        bool admitted;
        std::uint64_t over, emergency, stolen, refused;
        std::uint32_t fadedTails;
    };
    const Case cases[] = {
        {"over the limit into the reserve", 100, true, 100, 88, 10, true, 1, 0, 0, 0, 0},
        {"emergency fade above the load threshold", 900, true, 100, 88, 10, true, 0, 1, 0, 0, 3},
        {"full: only as many tails stolen as needed", 900, false, 100, 88, 10, true, 0, 0, 1, 0, 0},
        {"held notes beyond the reserve: refused", 900, true, 100, 124, 0, false, 0, 1, 0, 1, 0},
    };
    for (const Case& c : cases) {
        ManagerFixture f(c.limit);
        f.samples.perspectives[7] = 3;
        f.settings.stageFlags[kStageEmergency].store(c.emergencyOn ? 1 : 0);
        // Only the admission's stages: the tick before it must not fade anything.
        for (const PolyStage k : {kStageSilence, kStageMasking, kStageQuietest, kStageDynamicLimit, kStageAge}) {
            f.settings.stageFlags[k].store(0);
        }
        std::vector<std::int32_t> tailSlots;
        for (std::uint32_t i = 0; i < c.held; ++i)
            f.note(static_cast<std::int32_t>(i / 61), static_cast<std::int32_t>(i % 61), 0.5, false);
        for (std::uint32_t i = 0; i < c.tails; ++i) {
            tailSlots.push_back(f.note(5, static_cast<std::int32_t>(i), 0.01 * (i + 1), true));
        }
        f.tick(c.load);
        ASSERT_EQ(f.settings.fadingStereoVoices.load(), 0u) << c.name;
        const auto before = f.pool.counters();
        const std::uint64_t over = f.settings.overLimitAdmissions.load();
        {
            fixtures::RealtimeViolationCounter violations;
            f.pool.startPipeVoice(7, 1);
            EXPECT_EQ(violations.counts().total(), 0u) << c.name;
        }
        EXPECT_EQ(f.pool.mappedSlot(7, 1) >= 0, c.admitted) << c.name;
        EXPECT_EQ(f.settings.overLimitAdmissions.load() - over, c.over) << c.name;
        EXPECT_EQ(f.settings.emergencyRuns.load(), c.emergency) << c.name;
        EXPECT_EQ(f.pool.counters().stolen - before.stolen, c.stolen) << c.name;
        EXPECT_EQ(f.settings.refusedNotes.load(), c.refused) << c.name;
        std::uint32_t faded = 0;
        for (std::size_t i = 0; i < tailSlots.size(); ++i) {
            const voice::VoiceSlot& slot = f.pool.slot(static_cast<std::uint16_t>(tailSlots[i]));
            if (slot.fading != 0 && slot.fadeStage == kStageEmergency) {
                ++faded;
                EXPECT_LT(i, 3u) << c.name << ": the quietest go first";
                EXPECT_EQ(slot.fadeFramesTotal, 1440) << c.name;
            }
        }
        EXPECT_EQ(faded, c.fadedTails) << c.name;
    }
}

// Every 20 ms the tick fades tails; a decision whose slot was struck again since is dropped.
TEST(PolyManager, TickFadesTailsAndRecordsDecisions) {
    ManagerFixture f(100);
    f.settings.recordDecisions.store(1);
    for (int i = 0; i < 95; ++i) f.note(i / 61, i % 61, 0.5, false);
    std::vector<std::int32_t> tails;
    for (int i = 0; i < 5; ++i) tails.push_back(f.note(6, i, 1e-7, true));  // −140 dB
    f.manager.tick(500, {0, 100, {}, false});                               // not due yet
    EXPECT_EQ(f.settings.ticks.load(), 0u);
    {
        fixtures::RealtimeViolationCounter violations;
        f.manager.tick(460, {1000, 100, {}, false});
        EXPECT_EQ(violations.counts().total(), 0u);
    }
    EXPECT_EQ(f.settings.ticks.load(), 1u);
    EXPECT_EQ(f.settings.candidates.load(), 5u);
    EXPECT_EQ(f.settings.activeStereoVoices.load(), 100u);
    EXPECT_EQ(f.settings.fadedPerStage[kStageSilence].load(), 5u);
    EXPECT_EQ(f.settings.fadingStereoVoices.load(), 5u);
    EXPECT_EQ(f.ring.size(), 5u);
    for (const std::int32_t s : tails) EXPECT_EQ(f.pool.slot(static_cast<std::uint16_t>(s)).fadeStage, kStageSilence);
    PolyDecisionRecord r;
    ASSERT_TRUE(f.ring.take(r));
    EXPECT_EQ(r.timeMs, 1000u);
    EXPECT_EQ(r.rank, 6);
    EXPECT_EQ(r.band, 0);  // key index 0..4 is MIDI 36..40, under 100 Hz
}

// The render workers' gathering (per-worker summaries and the class table) leads the tick to the
// same fades as the tick's own gathering on the output thread.
TEST(PolyManager, WorkerGatheringMatchesTheCallingThread) {
    std::vector<std::vector<std::pair<std::uint16_t, std::uint8_t>>> fades(2);
    for (int workers = 0; workers < 2; ++workers) {
        ManagerFixture f(60);
        for (int i = 0; i < 40; ++i) f.note(i % 3, i, 0.2 + 0.01 * i, false);
        for (int i = 0; i < 30; ++i) f.note(4, i, std::pow(10.0, -0.1 * i), true);
        if (workers != 0) {
            PolyGathering& g = f.manager.gathering();
            g.clear(f.pool.activeCount());
            const auto active = f.pool.activeSlots();
            for (std::size_t i = 0; i < active.size(); ++i) {
                voice::VoiceSlot& slot = f.pool.slot(active[i]);
                BandLevels levels;
                computeVoiceBandProfile(f.bands.bandInput(slot), slot.dominantBand, levels);
                g.workers[i % 5].add(active[i], levels);
                g.classes[i] = {static_cast<std::uint8_t>(slot.isFadeableTail() ? 2 : 1),
                                0,
                                static_cast<std::uint8_t>(slot.playerCount()),
                                {active[i], static_cast<float>(slot.level), slot.dominantBand, 0},
                                levels};
            }
        }
        f.manager.tick(960, {5000, 100, {}, workers != 0});
        for (const std::uint16_t s : f.pool.activeSlots()) {
            const voice::VoiceSlot& slot = f.pool.slot(s);
            if (slot.fading != 0) fades[static_cast<std::size_t>(workers)].emplace_back(s, slot.fadeStage);
        }
        EXPECT_EQ(f.settings.candidates.load(), 30u);
    }
    EXPECT_FALSE(fades[0].empty());
    EXPECT_EQ(fades[0], fades[1]);
}

TEST(PolyManager, DisabledTickPublishesAndLeavesTails) {
    ManagerFixture f(100);
    f.settings.enabled.store(0);
    const std::int32_t s = f.note(0, 1, 1e-9, true);
    f.tick(300);
    EXPECT_EQ(f.settings.activeStereoVoices.load(), 1u);
    EXPECT_EQ(f.settings.dspLoad.load(), 300u);
    EXPECT_EQ(f.pool.slot(static_cast<std::uint16_t>(s)).fading, 0);
}

TEST(PolyManager, EngagedByModeAndGuard) {
    ManagerFixture f(100);
    const struct {
        std::uint8_t mode;
        bool guard, engaged;
    } cases[] = {{0, false, false}, {1, false, true}, {1, true, false}, {2, true, true}};
    for (const auto& c : cases) {
        f.settings.enabled.store(c.mode);
        EXPECT_EQ(f.manager.engaged(c.guard), c.engaged) << int{c.mode} << c.guard;
    }
}

}  // namespace
}  // namespace sonnarius::engine::polyphony
