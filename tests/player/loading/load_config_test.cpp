/*
 * Checks how the loading mode is chosen at start. planContainerStartup turns the layer files and
 * the container's entries into resident, streamed and cache bytes for modes 0 to 4, autoMode picks
 * the first mode that fits in memory, and resolveLoadingMode combines that plan with the options
 * given. FakeContainer supplies entries from memory, so no container file is needed. The stream
 * options write into the settings of the current page cache, which is why the tests create a
 * Settings before they plan or parse.
 */
#include <gtest/gtest.h>

#include <map>

#include "player/loading/load_config.h"
#include "player/samples/sample_read_options.h"
#include "tests/support/pages/scoped_page_cache.h"

using namespace sonnarius::snstream;
using namespace sonnarius::loading;
using sonnarius::platform::MemoryStatus;

namespace {

constexpr std::uint64_t MiB = 1048576;
constexpr std::uint64_t GiB = 1024 * MiB;

// A container held in two tables: keys maps a full path to an index, and entries holds the
// description at that index. Paths are stored below base, so the relative names in the tests' file
// lists are found once the planner has joined them to baseDirectory().
struct FakeContainer : PlanContainer {
    std::filesystem::path base = "/organ";
    std::map<std::filesystem::path, std::size_t> keys;
    std::vector<sonnarius::loading::PlanEntry> entries;
    std::uint64_t size = 0;

    std::filesystem::path baseDirectory() const override { return base; }
    std::optional<std::size_t> findSampleEntry(const std::filesystem::path& p) const override {
        // An unknown path gives no index, which is the case of missing.wav in the plan below.
        auto it = keys.find(p);
        if (it == keys.end()) return std::nullopt;
        return it->second;
    }
    std::size_t sampleEntryCount() const override { return entries.size(); }
    sonnarius::loading::PlanEntry describe(std::size_t i) const override { return entries[i]; }
    std::uint64_t fileSize() const override { return size; }
    void add(const std::string& key, sonnarius::loading::PlanEntry e) {
        // The index is taken before the entry is appended, so it is the position the entry is
        // about to get.
        keys[base / key] = entries.size();
        entries.push_back(std::move(e));
    }
};

// Describes a stereo 48 kHz entry. The plans count its size as 32 bytes less than `stored`, so
// 1000032 appears as 1,000,000 in the expected figures.
sonnarius::loading::PlanEntry snc2(std::uint64_t stored, std::uint64_t frames,
                                   std::vector<sonnarius::loading::PlanLoop> loops = {}, std::uint32_t cue = 0) {
    sonnarius::loading::PlanEntry e;
    e.metadataOk = true;
    e.storedSize = stored;
    e.snc2 = true;
    e.frames = frames;
    e.channels = 2;
    e.headerOk = true;
    e.rate = 48000;
    e.loops = std::move(loops);
    e.cue = cue;
    return e;
}

// A fresh page cache with the stream defaults.
struct Settings {
    // The members are constructed before this body runs, so the defaults go into the new page
    // cache's settings.
    Settings() { setStreamDefaults(); }
    sonnarius::fixtures::ScopedPageCache pages;
    // Refers into `pages`, so it has to be declared after it.
    StreamSettings& s = pages.owner.settings;
};

}  // namespace

// Layer names must match exactly: a lower-case r0 or a trailing space ends up as Other.
TEST(LoadingMode, LayerKindsAndResidencyTable) {
    EXPECT_EQ(sonnarius::loading::sampleLayerKind("Main"), sonnarius::loading::SampleLayerKind::Main);
    EXPECT_EQ(sonnarius::loading::sampleLayerKind("Tr2"), sonnarius::loading::SampleLayerKind::Tremulant);
    EXPECT_EQ(sonnarius::loading::sampleLayerKind("RTr"), sonnarius::loading::SampleLayerKind::TremulantRelease);
    EXPECT_EQ(sonnarius::loading::sampleLayerKind("r0"), sonnarius::loading::SampleLayerKind::Other);
    EXPECT_EQ(sonnarius::loading::sampleLayerKind("r1"), sonnarius::loading::SampleLayerKind::Other);
    EXPECT_EQ(sonnarius::loading::sampleLayerKind("Main "), sonnarius::loading::SampleLayerKind::Other);
    // Rows: mode; columns: kinds 0..6.
    const char* table[] = {"1111111", "1011100", "1010100", "1000100", "0000000", "0000000"};
    // modes[m] belongs to row m of the table. Mode 4 keeps no layer resident as a whole, and an
    // unknown mode such as -1 is treated the same way.
    const int modes[] = {0, 1, 2, 3, 4, -1};
    for (int m = 0; m < 6; ++m)
        for (int k = 0; k < 7; ++k)
            EXPECT_EQ(
                sonnarius::loading::isLayerResident(modes[m], static_cast<sonnarius::loading::SampleLayerKind>(k)),
                table[m][k] == '1')
                << "mode " << modes[m] << " kind " << k;
}

// Works through one plan by hand. A resident entry costs its whole size. A streamed one costs its
// pinned ranges plus its table, and the rest of its payload counts as streamed. A pinned range
// costs its frames' share of the payload plus an allowance of 16,384 bytes.
TEST(LoadingMode, PlanCountsEntriesOncePinsHeadsAndSizesTheCache) {
    Settings st;
    FakeContainer c;
    // Main: 96,000 frames (2 s), loop 48,000..90,000; stored 1,000,032 bytes.
    c.add("A/Main/36.wav", snc2(1000032, 96000, {{48000, 90000}}));
    // R0: 96,000 frames with the cue at 10,000.
    c.add("A/R0/36.wav", snc2(500032, 96000, {}, 10000));
    // Plain (not snc2) entry: resident in every mode.
    sonnarius::loading::PlanEntry plain;
    // With snc2 left unset the entry cannot be streamed, so its 7000 bytes appear in the resident
    // figure of each mode checked below.
    plain.metadataOk = true;
    plain.storedSize = 7000;
    plain.frames = 100;
    c.add("A/R1/36.wav", plain);
    // Not referenced: counted as decoded floats.
    sonnarius::loading::PlanEntry other;
    // No layer file names this entry. It is expected as 2 channels of 1000 frames at 4 bytes, 8000
    // bytes, and is kept apart from the figures per mode.
    other.metadataOk = true;
    other.frames = 1000;
    other.channels = 2;
    c.add("noise.wav", other);
    // The size of the container file; the cache figures below are derived from it.
    c.size = 10000000;
    const std::vector<sonnarius::loading::PlanLayerFile> files = {
        {"Main", "A/Main/36.wav"}, {"R0", "A/R0/36.wav"},
        {"R1", "A/R1/36.wav"},     {"R2", "A/Main/36.wav"},  // same entry again: counted once, as Main
        {"R2", "missing.wav"},
    };
    const sonnarius::loading::RamPlan plan =
        planContainerStartup(&files, &c, MemoryStatus{true, 64 * GiB, 128 * GiB}, 0, LoadOptionFlags{});
    ASSERT_TRUE(plan.valid);
    // 96,000 / 2048 is 46.9, rounded up to 47 groups of 80 bytes, 3760 in all. The table stays in
    // memory even when the payload is streamed.
    const std::uint64_t table = 47 * 80;  // 96,000 frames in 47 groups of 2048
    // The payload is 996,240 bytes, or 10.3775 bytes per frame. The head of 3840 frames, 80 ms,
    // then costs 39,849 + 16,384 bytes and the loop span 435,865 + 16,384, about 508,482 together.
    // The loop's end frame is included, hence 90001.
    const std::uint64_t mainWhole = 1000000, mainPayload = 1000000 - table;
    // The cue window is 2880 frames, 60 ms: 2880 × 496,240 / 96,000 is 14,887, and with the
    // allowance 31,271 bytes are pinned.
    const std::uint64_t relWhole = 500000, relPayload = 500000 - table;
    // Main pins: head [0, 3840) and loop span [48000, 90001): two ranges, 16,384 each added.
    const auto mainPinned =
        static_cast<std::uint64_t>((3840.0 * mainPayload / 96000 + 16384) + (42001.0 * mainPayload / 96000 + 16384));
    // R0 pins the cue window [10000, 12880).
    const auto relPinned = static_cast<std::uint64_t>(2880.0 * relPayload / 96000 + 16384);
    EXPECT_EQ(plan.residentBytes[0], mainWhole + relWhole + 7000);
    // From mode 1 on the release is streamed, while Main stays whole until mode 4.
    EXPECT_EQ(plan.residentBytes[1], mainWhole + relPinned + table + 7000);
    EXPECT_EQ(plan.residentBytes[3], mainWhole + relPinned + table + 7000);
    EXPECT_EQ(plan.residentBytes[4], mainPinned + table + relPinned + table + 7000);
    EXPECT_EQ(plan.streamedBytes[0], 0u);
    // Pinned bytes are already counted as resident, so they are taken off the streamed payload.
    EXPECT_EQ(plan.streamedBytes[1], relPayload - relPinned);
    EXPECT_EQ(plan.streamedBytes[4], mainPayload - mainPinned + relPayload - relPinned);
    EXPECT_EQ(plan.otherSampleBytes, 2u * 1000 * 4);
    EXPECT_EQ(plan.cacheBytes[0], 0u);
    // In mode 4 the cache is 18 % of the container's size, here about 1,800,000 bytes. The other
    // modes get the same ratio of cache to streamed bytes.
    const double factor = 10000000 * 0.18 / static_cast<double>(plan.streamedBytes[4]);
    EXPECT_EQ(plan.cacheBytes[4], static_cast<std::uint64_t>(plan.streamedBytes[4] * factor));
    EXPECT_EQ(plan.cacheBytes[1], static_cast<std::uint64_t>(plan.streamedBytes[1] * factor));
    // The reserve is 4 GiB plus a twentieth of the physical memory, here 6.4 GiB.
    EXPECT_EQ(plan.reserveBytes, 4 * GiB + static_cast<std::uint64_t>(128 * GiB / 20));
}

// The head [0, 3840) and the loop span [3840, 90001) touch, so they count as one range of 90,001
// frames with a single allowance of 16,384 bytes, not two.
TEST(LoadingMode, TouchingPinnedRangesMergeIntoOneAllowance) {
    Settings st;
    FakeContainer c;
    c.add("m.wav", snc2(1000032, 96000, {{3840, 90000}}));  // loop starts where the head ends
    const std::vector<sonnarius::loading::PlanLayerFile> files = {{"Main", "m.wav"}};
    const sonnarius::loading::RamPlan plan = planContainerStartup(&files, &c, MemoryStatus{}, 0, LoadOptionFlags{});
    const std::uint64_t table = 47 * 80, payload = 1000000 - table;
    const auto pinned = static_cast<std::uint64_t>(90001.0 * payload / 96000 + 16384);
    EXPECT_EQ(plan.residentBytes[4], pinned + table);
    // Unreadable memory: reserve 5.5 GiB, automatic choice falls through to 4.
    EXPECT_EQ(plan.reserveBytes, 4 * GiB + 1536 * MiB);
    EXPECT_EQ(sonnarius::loading::LoadConfig::autoMode(plan), 4);
}

TEST(LoadingMode, ReleaseCueAtZeroOrPastTheEndPinsTheHead) {
    Settings st;
    // 96000 equals the number of frames, so that cue points just past the last one. Both cues fall
    // back to the first 2880 frames.
    for (std::uint32_t cue : {0u, 96000u}) {
        FakeContainer c;
        c.add("r.wav", snc2(500032, 96000, {}, cue));
        const std::vector<sonnarius::loading::PlanLayerFile> files = {{"R2", "r.wav"}};
        const sonnarius::loading::RamPlan plan = planContainerStartup(&files, &c, MemoryStatus{}, 0, LoadOptionFlags{});
        const std::uint64_t table = 47 * 80, payload = 500000 - table;
        EXPECT_EQ(plan.residentBytes[4], static_cast<std::uint64_t>(2880.0 * payload / 96000 + 16384) + table) << cue;
    }
}

// A header without a rate gives the head's milliseconds no frames, as the streamed loader pins
// none: only the loop span is counted (a rate of 48 kHz was assumed for it).
TEST(LoadingMode, AnEntryWithoutARatePinsNoHead) {
    Settings st;
    FakeContainer c;
    sonnarius::loading::PlanEntry e = snc2(1000032, 96000, {{48000, 90000}});
    // Cleared after the helper has set 48 kHz. The sum below therefore lacks the 3840 head frames
    // and their allowance.
    e.rate = 0;
    c.add("m.wav", e);
    const std::vector<sonnarius::loading::PlanLayerFile> files = {{"Main", "m.wav"}};
    const sonnarius::loading::RamPlan plan = planContainerStartup(&files, &c, MemoryStatus{}, 0, LoadOptionFlags{});
    const std::uint64_t table = 47 * 80, payload = 1000000 - table;
    EXPECT_EQ(plan.residentBytes[4], static_cast<std::uint64_t>(42001.0 * payload / 96000 + 16384) + table);
}

// Both layers are of kinds that stay resident in modes 0 to 3, so nothing is streamed and those
// needs are equal. In mode 4 the pinned heads and the cache together take less than the whole
// files.
TEST(LoadingMode, AllMainEntriesMakeModesZeroToThreeEqual) {
    Settings st;
    FakeContainer c;
    c.add("a.wav", snc2(1000032, 96000));
    c.add("b.wav", snc2(2000032, 192000));
    c.size = 3000000;
    const std::vector<sonnarius::loading::PlanLayerFile> files = {{"Main", "a.wav"}, {"Tr", "b.wav"}};
    const sonnarius::loading::RamPlan plan =
        planContainerStartup(&files, &c, MemoryStatus{true, 8 * GiB, 16 * GiB}, 0, LoadOptionFlags{});
    for (int m = 1; m <= 3; ++m) EXPECT_EQ(plan.estimatedNeed(m), plan.estimatedNeed(0)) << m;
    EXPECT_LT(plan.estimatedNeed(4), plan.estimatedNeed(0));
    // Without a container there is nothing to plan, and the plan says so through its valid flag.
    EXPECT_EQ(
        sonnarius::loading::planContainerStartup(&files, nullptr, MemoryStatus{true, 1, 1}, 0, LoadOptionFlags{}).valid,
        false);
}

// The launcher's container names many samples per stored entry; with containershare=1 the player
// loads or streams such an entry once, and the plan counts it once.
TEST(LoadingMode, NamesOfOneStoredEntryCountOnceWhenStoredDataIsShared) {
    Settings st;
    FakeContainer c;
    for (const char* name : {"a.wav", "b.wav", "c.wav"}) {
        auto e = snc2(1000032, 96000, {{20000, 90000}});
        // The same stored offset is what makes the three names one stored entry.
        e.storedOffset = 4096;
        c.add(name, e);
    }
    // Equal in size and shape but stored elsewhere, so it must stay a separate entry. Matching by
    // size alone would merge it with the others.
    auto other = snc2(1000032, 96000, {{20000, 90000}});
    other.storedOffset = 2000000;
    c.add("d.wav", other);
    const std::vector<sonnarius::loading::PlanLayerFile> files = {
        {"Main", "a.wav"}, {"Main", "b.wav"}, {"Main", "c.wav"}, {"Main", "d.wav"}};
    const auto perName = planContainerStartup(&files, &c, MemoryStatus{}, 0, LoadOptionFlags{});
    // The last argument turns on counting by stored data; left out, as in the line above, names
    // are counted one by one.
    const auto shared = planContainerStartup(&files, &c, MemoryStatus{}, 0, LoadOptionFlags{}, true);
    for (int m = 0; m < 5; ++m) {
        // All four names have identical figures, so two entries against four names is exactly
        // half, without any rounding difference.
        EXPECT_EQ(shared.residentBytes[m] * 2, perName.residentBytes[m]) << m;  // 2 stored entries, 4 names
        EXPECT_EQ(shared.streamedBytes[m] * 2, perName.streamedBytes[m]) << m;
    }
    EXPECT_GT(shared.residentBytes[4], 0u);
}

// Modes are tried from 0 upwards, and resident, cache and reserve bytes together must not exceed
// the available memory. Mode 0 needs 14 GiB and mode 1 needs 12, so 11 GiB leads to mode 2. One
// byte less leads to mode 3, which needs 6. Mode 4 is the answer when nothing fits.
TEST(LoadingMode, AutoModeTakesTheFirstModeThatFits) {
    sonnarius::loading::RamPlan plan;
    plan.residentBytes[0] = 10 * GiB;
    plan.residentBytes[1] = 8 * GiB;
    plan.residentBytes[2] = 6 * GiB;
    plan.cacheBytes[2] = 1 * GiB;
    plan.residentBytes[3] = 2 * GiB;
    plan.reserveBytes = 4 * GiB;
    plan.availablePhysical = 11 * GiB;
    EXPECT_EQ(sonnarius::loading::LoadConfig::autoMode(plan), 2);  // 6 + 1 + 4 = 11 fits exactly
    plan.availablePhysical = 11 * GiB - 1;
    EXPECT_EQ(sonnarius::loading::LoadConfig::autoMode(plan), 3);
    plan.availablePhysical = 0;
    EXPECT_EQ(sonnarius::loading::LoadConfig::autoMode(plan), 4);
}

TEST(LoadingMode, DecisionSequenceTable) {
    // One set of options and the decision expected from it. `requested` is -1 when no mode number
    // was asked for, and `started` tells whether the streaming start callback runs.
    struct Case {
        std::vector<const char*> args;
        bool validPlan;
        int effective, requested;
        bool automatic, streaming, started, summary;
    };
    // residentctr=1 switches the modes off: effective -2 and no summary. Numbers outside the range
    // give mode 0, while an unreadable one leaves the earlier choice, so streamsnc2=1 still yields
    // 4. Of two streammode options the later one counts. An automatic choice without a valid plan
    // stays at mode 0, fully resident.
    const Case cases[] = {
        {{"residentctr=1"}, true, -2, -1, false, false, false, false},
        {{"residentwax=1", "streamsnc2=1"}, true, 4, 4, false, true, true, true},
        {{"streammode=7"}, true, 0, 0, false, false, false, true},
        {{"streammode=-1"}, true, 0, 0, false, false, false, true},
        {{"streammode=abc", "streamsnc2=1"}, true, 4, 4, false, true, true, true},
        {{"streamsnc2=1"}, true, 4, 4, false, true, true, true},
        {{"streamsnc2=1", "streammode=0"}, true, 0, 0, false, false, false, true},
        {{"streammode=3", "streammode=auto"}, true, 1, -1, true, true, true, true},
        {{"residentsnc2=1"}, true, 0, 0, false, false, false, true},
        {{}, true, 1, -1, true, true, true, true},
        {{}, false, 0, -1, true, false, false, true},
        {{"streammode=2"}, true, 2, 2, false, true, true, true},
    };
    for (const Case& c : cases) {
        // A new page cache with defaults for each case, so options of one case do not carry over
        // to the next.
        Settings st;
        LoadOptionFlags flags;
        for (const char* a : c.args) EXPECT_TRUE(applyStreamOption(a, st.s, flags)) << a;
        sonnarius::loading::RamPlan plan;
        plan.valid = c.validPlan;
        // Mode 0 would need 20 + 1 GiB of the 4 available. Mode 1 needs 2 GiB, 100 MiB of cache
        // and 1 GiB of reserve, which fits, so the automatic cases expect 1.
        plan.residentBytes[0] = 20 * GiB;
        plan.residentBytes[1] = 2 * GiB;
        plan.cacheBytes[1] = 100 * MiB;
        plan.reserveBytes = 1 * GiB;
        plan.availablePhysical = 4 * GiB;
        sonnarius::loading::LoadConfig config;
        int starts = 0;
        std::uint64_t budget = 0;
        // The callback counts its calls and keeps the budget it was handed, so the test sees the
        // decision without starting any streaming.
        sonnarius::loading::resolveLoadingMode(config, plan, flags, [&](std::uint64_t b, std::uint64_t, int) {
            ++starts;
            budget = b;
        });
        const std::string name = c.args.empty() ? "(none)" : c.args[0];
        EXPECT_EQ(config.effectiveMode, c.effective) << name;
        EXPECT_EQ(config.requestedMode, c.requested) << name;
        EXPECT_EQ(config.automatic, c.automatic) << name;
        EXPECT_EQ(chunkStreamingActive().load() != 0, c.streaming) << name;
        EXPECT_EQ(starts, c.started ? 1 : 0) << name;
        EXPECT_EQ(!config.summary.empty(), c.summary) << name;
        EXPECT_TRUE(config.planned) << name;
        // No budget was given among the options, so the callback must receive the plan's cache
        // size for the chosen mode.
        if (c.started && c.validPlan) {
            EXPECT_EQ(budget, plan.cacheBytes[c.effective]) << name;
        }
    }
}

// A need is resident plus cache plus other sample bytes: 500 + 3 = 503 MiB for mode 0 and 100 + 50
// + 3 = 153 for mode 4. With the reserve of 1800, mode 2 comes to 2103 MiB and mode 3 to 2003, so
// mode 3 is the first within 2048. The given budget shows as the cache figure and leaves the
// estimates as they are.
TEST(LoadingMode, SummaryLineAndGivenBudget) {
    Settings st;
    LoadOptionFlags flags;
    ASSERT_TRUE(applyStreamOption("streambudget=300", st.s, flags));
    ASSERT_TRUE(applyStreamOption("streammode=auto", st.s, flags));
    sonnarius::loading::RamPlan plan;
    plan.valid = true;
    for (int i = 0; i < 5; ++i) plan.residentBytes[i] = (5 - i) * 100 * MiB;
    plan.cacheBytes[4] = 50 * MiB;
    plan.otherSampleBytes = 3 * MiB;
    plan.availablePhysical = 2 * GiB;
    plan.reserveBytes = 1800 * MiB;
    sonnarius::loading::LoadConfig config;
    // An empty callback is accepted: the mode and the summary are still worked out.
    sonnarius::loading::resolveLoadingMode(config, plan, flags, nullptr);
    EXPECT_EQ(config.summary,
              "Streaming mode 3 (automatic): estimated need MiB 0..4 = 503/403/303/203/153, free at start MiB 2048, "
              "reserve MiB 1800, cache MiB 300");
    EXPECT_EQ(config.budgetBytes, 300 * MiB);
}

// Each option is applied and its field read back. All cases share one settings object and run in
// order, so a case can build on an earlier one: cache=x expects the 12288 that the line before it
// left.
TEST(StreamOptions, FormsRangesAndDefaults) {
    Settings st;
    StreamSettings& s = st.s;
    EXPECT_EQ(s.ioBatch, 4);
    EXPECT_EQ(s.ioSpecCap, 256);
    EXPECT_EQ(s.r2Prefetch, 1);
    // This default is kept with the sample reader's options, not in the stream settings, yet the
    // same reset covers it.
    EXPECT_TRUE(sonnarius::samples::sampleReadOptions().waxDirectAsked);
    EXPECT_EQ(s.cacheMiB, 8192u);
    struct Case {
        const char* arg;
        // Reads the field through a reference when called, after the option has been applied. A
        // value stored in the table would be the one from before.
        std::function<std::int64_t()> read;
        std::int64_t expected;
    };
    LoadOptionFlags flags;
    // Numbers outside a range are moved to its nearest end, as with cache (256 to 12288) and
    // ioworkers (1 to 16). iobatch=3 and iospeccap=15 are not moved to a neighbour: the fields
    // still hold their defaults of 4 and 256. The streamstall cases pack the first and third
    // numbers into one, 7 × 100 + 9 = 709.
    const Case cases[] = {
        {"cache=100", [&] { return std::int64_t(s.cacheMiB); }, 256},
        {"cache=99999", [&] { return std::int64_t(s.cacheMiB); }, 12288},
        {"cache=x", [&] { return std::int64_t(s.cacheMiB); }, 12288},
        {"ioworkers=0", [&] { return std::int64_t(s.ioWorkers); }, 1},
        {"ioworkers=40", [&] { return std::int64_t(s.ioWorkers); }, 16},
        {"iobatch=3", [&] { return std::int64_t(s.ioBatch); }, 4},
        {"iobatch=2", [&] { return std::int64_t(s.ioBatch); }, 2},
        {"iospeccap=15", [&] { return std::int64_t(s.ioSpecCap); }, 256},
        {"iospeccap=0", [&] { return std::int64_t(s.ioSpecCap); }, 0},
        {"iospeccap=512", [&] { return std::int64_t(s.ioSpecCap); }, 512},
        {"iospecadaptive=3", [&] { return std::int64_t(s.ioSpecAdaptive); }, 2},
        {"iospecadaptive=1", [&] { return std::int64_t(s.ioSpecAdaptive); }, 1},
        {"ioagethreshold=5", [&] { return std::int64_t(s.ioAgeThresholdMs); }, 10},
        {"mainlead=5000", [&] { return std::int64_t(s.mainLeadMs); }, 1000},
        {"mainstartlead=10", [&] { return std::int64_t(s.mainStartLeadMs); }, 50},
        {"mainfollowreserve=300", [&] { return std::int64_t(s.mainFollowReserve); }, 256},
        {"streamio=0", [&] { return std::int64_t(flags.streamIo); }, 1},
        {"streamahead=20", [&] { return std::int64_t(flags.streamAhead); }, 8},
        {"streamaheadlimit=99", [&] { return std::int64_t(flags.streamAheadLimit); }, 99},
        {"streamiopri=-2", [&] { return flags.streamIoPriority; }, -2},
        {"r2prefetch=resident", [&] { return std::int64_t(s.r2Prefetch); }, 2},
        {"r2prefetch=noteon", [&] { return std::int64_t(s.r2Prefetch); }, 0},
        {"releaseahead=1", [&] { return std::int64_t(s.releaseAhead); }, 1},
        {"ioqueue=legacy", [&] { return std::int64_t(s.ioQueueDirect); }, 0},
        {"ioexpire=1", [&] { return std::int64_t(s.ioExpire); }, 1},
        {"streampinloops=0", [&] { return std::int64_t(flags.streamPinLoops); }, 0},
        {"cacheformat=pcm24", [&] { return std::int64_t(s.cacheFormatPcm24); }, 1},
        {"streamstall=7,0,9", [&] { return std::int64_t(flags.streamStall[0] * 100 + flags.streamStall[2]); }, 709},
        // An empty number cannot be read: all four stay as they were.
        {"streamstall=5,,3", [&] { return std::int64_t(flags.streamStall[0] * 100 + flags.streamStall[2]); }, 709},
    };
    for (const Case& c : cases) {
        // True means the option was recognised, also when its value was limited or could not be
        // read.
        EXPECT_TRUE(applyStreamOption(c.arg, s, flags)) << c.arg;
        EXPECT_EQ(c.read(), c.expected) << c.arg;
    }
    // Options that do not belong to streaming return false, so a caller can tell them from those
    // taken here.
    EXPECT_FALSE(applyStreamOption("samplekey=00", s, flags));
    EXPECT_FALSE(applyStreamOption("ioprune=2", s, flags));
    // The budget follows the last cache option that could be read, converted from MiB to bytes.
    EXPECT_EQ(pageCacheBudgetBytes(s), 12288 * MiB);
}
