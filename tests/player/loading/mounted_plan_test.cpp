/*
 * Builds a small encrypted-key container on disk, mounts it into the process-wide registry and
 * compares the memory plan computed from its entries with byte counts worked out by hand. The same
 * key goes into the writer, the coded entry and the mount. Entry lookup is checked first, then the
 * plan for an organ whose pipes name some of those entries, and finally the plan after the
 * registry is marked unmounted.
 */
#include <gtest/gtest.h>

#include "player/loading/mounted_plan_container.h"
#include "player/samples/container_registry.h"
#include "tests/support/common/container_writer.h"
#include "tests/support/common/sample_pack.h"
#include "tests/support/common/temp_folder.h"
#include "tests/support/common/test_signals.h"
#include "tests/support/common/wax_writer.h"

using namespace sonnarius::samples;

using namespace sonnarius;
using namespace sonnarius::loading;
using namespace sonnarius::snstream;

namespace {

// Distinct seeds give the entries different audio. The result takes 6 bytes a frame, so 1000
// frames make the 6000 bytes expected of the main below.
std::vector<std::uint8_t> pcmOf(std::size_t frames, std::uint32_t seed) {
    return fixtures::toPcm24(fixtures::makeSignal(fixtures::SignalKind::OrganTone, frames, seed));
}

}  // namespace

TEST(MountedPlan, WrittenContainerAndOrganGiveThePlanOfTheirEntries) {
    setStreamDefaults();
    fixtures::TempFolder tmp;
    const auto key = fixtures::testSampleKey(4);
    fixtures::ContainerWriter writer(key);
    // A raw main entry (1000 frames at 48 kHz).
    const auto mainWav = fixtures::splitWav(fixtures::buildPlainWav(pcmOf(1000, 1)));
    writer.rawSample("ranks/p/Main/036.wav", mainWav.pcm, mainWav.metadata, {1});
    // A coded R0 entry at 44.1 kHz: loop 5000..19998, cue 10000.
    const auto relWav = fixtures::splitWav(fixtures::buildPlainWav(pcmOf(20000, 2), 44100));
    const fixtures::ContainerEntrySpec coded =
        fixtures::codedSampleEntry("ranks/p/R0/036.wav", relWav.pcm, relWav.metadata, key);
    writer.entry(coded);
    // A sample no pipe names, and a plain file.
    const auto otherWav = fixtures::splitWav(fixtures::buildPlainWav(pcmOf(500, 3)));
    writer.rawSample("ranks/p/Main/099.wav", otherWav.pcm, otherWav.metadata, {2});
    writer.plainFile("organ.json", "{}");
    writer.write(tmp / "organ.snorg");
    // An empty string means success. This must be an ASSERT, since everything after it reads the
    // mounted registry.
    ASSERT_EQ(mountContainer(tmp / "organ.snorg", key.data(), tmp.path()), "");

    organ::Organ organ;
    organ::OrganRank& rank = organ.ranks[1];
    rank.pipes[36].layers["Main"]["close"] = "ranks/p/Main/036.wav";
    rank.pipes[36].layers["R0"]["close"] = "ranks/p/R0/036.wav";
    rank.pipes[37].layers["Main"]["close"] = "Ranks\\P\\Main\\036.WAV";  // the same entry again
    rank.pipes[37].layers["R1"]["close"] = "ranks/p/R1/missing.wav";     // not in the container
    rank.pipes[37].layers["Other"]["close"] = "organ.json";              // not a sample entry

    const loading::MountedPlanContainer container(containerRegistry());
    // Two mains and one R0 count; organ.json is in the container but is no sample entry.
    ASSERT_EQ(container.sampleEntryCount(), 3u);
    EXPECT_FALSE(container.findSampleEntry(tmp / "organ.json"));
    EXPECT_FALSE(container.findSampleEntry(tmp / "ranks/p/R1/missing.wav"));
    // Lookup ignores letter case, so this finds the entry written as ranks/p/R0/036.wav.
    const auto r0 = container.findSampleEntry(tmp / "RANKS/p/r0/036.wav");
    ASSERT_TRUE(r0);
    const loading::PlanEntry e = container.describe(*r0);
    EXPECT_TRUE(e.metadataOk);
    EXPECT_TRUE(e.headerOk);
    EXPECT_TRUE(e.snc2);
    EXPECT_EQ(e.storedSize, coded.stored.size());
    EXPECT_EQ(e.frames, 20000u);
    EXPECT_EQ(e.channels, 2u);
    EXPECT_EQ(e.rate, 44100);
    EXPECT_EQ(e.cue, 10000u);
    ASSERT_EQ(e.loops.size(), 1u);
    EXPECT_EQ(e.loops[0].start, 5000u);
    EXPECT_EQ(e.loops[0].end, 19998u);

    platform::MemoryStatus memory;
    memory.ok = true;
    memory.available = 64ull << 30;
    memory.total = 128ull << 30;
    const loading::RamPlan plan = loading::planMountedContainer(organ, memory, 0, LoadOptionFlags{});
    EXPECT_TRUE(plan.valid);
    const std::uint64_t stored = coded.stored.size();
    // Rounds up to whole blocks of 2048 frames: 22047 / 2048 = 10, so the table takes 800 bytes.
    const std::uint64_t table = ((20000 + 2047) / 2048) * 80;
    const std::uint64_t payload = stored - table - 32;
    // The release pins its cue window: 60 ms at 44.1 kHz = 2646 frames, plus one 16 KiB allowance.
    const std::uint64_t pinned = std::min<std::uint64_t>(
        static_cast<std::uint64_t>(2646.0 * static_cast<double>(payload) / 20000.0 + 16384.0), payload);
    // Mode 0 streams nothing: the coded entry stays whole, payload plus table, less its 32 bytes
    // outside both.
    EXPECT_EQ(plan.residentBytes[0], 6000 + stored - 32);  // the main counted once
    for (int mode = 1; mode <= 4; ++mode) {
        EXPECT_EQ(plan.residentBytes[mode], 6000 + pinned + table) << mode;
        // Resident and streamed bytes together equal the mode 0 total. The cap on pinned at
        // payload keeps this unsigned subtraction from wrapping.
        EXPECT_EQ(plan.streamedBytes[mode], payload - pinned) << mode;
    }
    // The entry no pipe names is reported apart from the resident bytes, at 8 bytes a frame: 4000.
    EXPECT_EQ(plan.otherSampleBytes, 2u * 500 * 4);
    EXPECT_EQ(plan.containerFileSize, std::filesystem::file_size(tmp / "organ.snorg"));
    EXPECT_NEAR(static_cast<double>(plan.cacheBytes[4]), static_cast<double>(plan.containerFileSize) * 0.18, 1.0);
    EXPECT_EQ(plan.availablePhysical, memory.available);
    // 4 GiB plus a twentieth of total memory: 4 + 6.4 = 10.4 GiB.
    EXPECT_EQ(plan.reserveBytes, 4294967296ull + (128ull << 30) / 20);

    // Comes last because it changes the shared registry; the same organ and memory must then give
    // an invalid plan with zero sizes.
    containerRegistry().mounted.store(false);
    const loading::RamPlan none = loading::planMountedContainer(organ, memory, 0, LoadOptionFlags{});
    EXPECT_FALSE(none.valid);
    EXPECT_EQ(none.residentBytes[0], 0u);
    EXPECT_EQ(none.reserveBytes, 0u);
}
