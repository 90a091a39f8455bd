// The container plan: paging, the snc2 ratio estimates, the 2 % fit and the variant search, the
// cyclic sharing of entries by class, and the WAVE size patch.
#include <gtest/gtest.h>

#include <cmath>
#include <set>
#include <string>
#include <vector>

#include "common/byte_order.h"
#include "common/container_format.h"
#include "launcher/pack/container_plan.h"
#include "launcher/pack/entry_synthesis.h"
#include "tests/launcher/pack/pack_builder.h"

using namespace sonnarius;
using namespace sonnarius::pack;

namespace {

// planContainer takes its target in GiB, while the estimates are in bytes, so the tests divide by
// this.
constexpr double kGiB = 1073741824.0;

// Only group 0 is filled. Group 1 and the waveforms stay empty, which is why the callers below
// pass group 0.
DataPack packOf(std::vector<PackSample> samples) {
    DataPack p;
    p.groups[0].samples = std::move(samples);
    return p;
}

// The outer index is the group and the inner one the waveform, main before release, as in
// DataPack::waves.
Snc2Ratios defaultRatios() { return {{{kDefaultMainRatio, kDefaultReleaseRatio}, {kDefaultMainRatio, kDefaultReleaseRatio}}}; }

// A failed parse is recorded as a test failure, and default metadata is returned instead of
// reading an empty optional, so the caller's checks still run and fail in turn.
SampleMetadata metadataOf(const std::vector<std::uint8_t>& bytes) {
    auto m = parseSampleMetadata(bytes.data(), bytes.size());
    EXPECT_TRUE(m.has_value());
    return m.value_or(SampleMetadata{});
}

}  // namespace

TEST(ContainerPlan, RecordsAreExtendedToWholePagesOfEightThousandFramesWhenTheyShare) {
    struct Row {
        std::uint64_t frames;
        std::uint64_t paged;
        std::uint64_t bytes;
    };
    // Frames round up to a multiple of 8192 and each frame takes 6 bytes. 8192 stays at one page,
    // 8193 needs two (16384 * 6 = 98304), and 100000 needs thirteen (13 * 8192 = 106496, times 6 =
    // 638976).
    const Row rows[] = {{1, 8192, 49152}, {8192, 8192, 49152}, {8193, 16384, 98304}, {100000, 106496, 638976}};
    for (const Row& r : rows) {
        EXPECT_EQ(pagedFrames(r.frames), r.paged);
        const DataPack p = packOf({fixtures::packSample("a.wav", r.frames)});
        // The plan's fields are oneEntryPerSample and variantsPerClass. Paging applies only when
        // the first is false, even if, as here, a class has a single record and nothing is really
        // shared.
        const EntryAssignment a = assignContainerEntries(p, 0, ContainerPlan{false, 1});
        ASSERT_TRUE(a.error.empty()) << a.error;
        ASSERT_EQ(a.entries.size(), 1u);
        EXPECT_EQ(a.entries[0].frames, r.paged);
        EXPECT_EQ(a.entries[0].plainBytes, r.bytes);
        EXPECT_EQ(a.samples[0].plainBytes, r.bytes);
        // The directory's metadata says the same: frames, audio size and the WAVE sizes.
        const SampleMetadata m = metadataOf(a.samples[0].metadata);
        EXPECT_EQ(m.frames, r.paged);
        EXPECT_EQ(m.audioBytes, r.bytes);
        // The data size is the header's last four bytes. The RIFF size at offset 4 counts what
        // follows its own field: the rest of the header, the paged audio and the trailer. Both
        // must grow with the paging, or the WAVE would contradict its entry.
        EXPECT_EQ(loadLe32(m.header.data() + m.header.size() - 4), r.bytes);
        EXPECT_EQ(loadLe32(m.header.data() + 4), m.header.size() - 8 + r.bytes + m.trailer.size());
    }
}

TEST(ContainerPlan, TheNthRecordOfAClassSharesTheEntryOfVariantNModV) {
    std::vector<PackSample> samples;
    // Lengths 8000 to 8006 all page to 8192 frames, so these seven records form one class although
    // their recorded lengths differ.
    for (int i = 0; i < 7; ++i) samples.push_back(fixtures::packSample("m" + std::to_string(i), 8000 + i));
    // A release of the same paged length is another class; another length is another class.
    samples.push_back(fixtures::packSample("r0", 8100, true));
    // 20000 frames take three pages, 24576 frames, so this record shares with none of the others.
    samples.push_back(fixtures::packSample("long", 20000));
    const DataPack p = packOf(samples);
    const EntryAssignment a = assignContainerEntries(p, 0, ContainerPlan{false, 3});
    ASSERT_TRUE(a.error.empty()) << a.error;
    ASSERT_EQ(a.samples.size(), 9u);
    std::vector<std::size_t> e;
    for (const SampleEntryRef& r : a.samples) e.push_back(r.entry);
    // With three variants, records 0, 3 and 6 get variant 0, records 1 and 4 variant 1, and
    // records 2 and 5 variant 2.
    EXPECT_EQ(e[0], e[3]);
    EXPECT_EQ(e[0], e[6]);
    EXPECT_EQ(e[1], e[4]);
    EXPECT_EQ(e[2], e[5]);
    // The equalities above would also hold if all seven shared one entry; the count of three
    // distinct entries rules that out. The release and the long record add one each, which makes
    // five.
    EXPECT_EQ(std::set<std::size_t>(e.begin(), e.begin() + 7).size(), 3u);
    EXPECT_EQ(std::set<std::size_t>(e.begin(), e.end()).size(), 5u);
    EXPECT_TRUE(a.entries[e[7]].release);
    EXPECT_FALSE(a.entries[e[0]].release);
    EXPECT_EQ(a.entries.size(), 5u);
    // Records that share keep their own metadata (their own loops) at the paged length.
    EXPECT_EQ(metadataOf(a.samples[0].metadata).frames, 8192u);
    EXPECT_EQ(metadataOf(a.samples[3].metadata).frames, 8192u);
    EXPECT_NE(a.samples[0].metadata, a.samples[3].metadata);
}

TEST(ContainerPlan, ASharedEntryTakesTheReleaseValuesOfItsFirstRecord) {
    PackSample first = fixtures::packSample("r1", 9000, true);
    PackSample second = fixtures::packSample("r2", 9100, true);
    // 9000 and 9100 frames both page to 16384, so with one variant the two releases share an
    // entry. The differing decays show which record supplies the value: the -9 of the second is
    // dropped.
    first.releaseDecay = -4;
    second.releaseDecay = -9;
    const EntryAssignment a = assignContainerEntries(packOf({first, second}), 0, ContainerPlan{false, 1});
    ASSERT_EQ(a.entries.size(), 1u);
    EXPECT_EQ(a.entries[0].releaseDecay, -4.0f);
}

TEST(ContainerPlan, RecordsOfOtherKindsOrWithoutADataHeaderKeepEntriesOfTheirOwn) {
    PackSample noData = fixtures::packSample("nodata.wav", 9000);
    // Metadata whose header ends in another chunk: kept at its recorded length, unchanged.
    SampleMetadata m = metadataOf(noData.metadata);
    // The header's last eight bytes are the chunk's name and its size. Only the name is
    // overwritten, so the metadata still parses, but its sizes can no longer be patched for a
    // paged length.
    std::memcpy(m.header.data() + m.header.size() - 8, "junk", 4);
    noData.metadata = serializeSampleMetadata(m);
    const DataPack p = packOf({noData, fixtures::packSample("a.wav", 9000), fixtures::otherKindSample("x.bin", 1000),
                               fixtures::packSample("b.wav", 9001)});
    const EntryAssignment a = assignContainerEntries(p, 0, ContainerPlan{false, 1});
    ASSERT_TRUE(a.error.empty()) << a.error;
    // Four records make three entries: nodata.wav and x.bin have one each, while a.wav and b.wav
    // (9000 and 9001 frames, both paged to 16384) share the third.
    ASSERT_EQ(a.entries.size(), 3u);
    EXPECT_EQ(a.entries[a.samples[0].entry].frames, 9000u);
    EXPECT_FALSE(a.entries[a.samples[0].entry].zeroFilled);
    EXPECT_EQ(a.samples[0].metadata, noData.metadata);
    EXPECT_EQ(a.samples[1].entry, a.samples[3].entry);
    EXPECT_TRUE(a.entries[a.samples[2].entry].zeroFilled);
    EXPECT_EQ(a.entries[a.samples[2].entry].plainBytes, 1000u);

    // One entry per record: recorded lengths, metadata unchanged.
    const EntryAssignment own = assignContainerEntries(p, 0, ContainerPlan{true, 0});
    ASSERT_EQ(own.entries.size(), 4u);
    EXPECT_EQ(own.entries[1].frames, 9000u);
    EXPECT_EQ(own.samples[3].metadata, p.groups[0].samples[3].metadata);
}

TEST(ContainerPlan, RecordsThatCannotBeStoredEndTheAssignmentNamingThem) {
    PackSample broken = fixtures::packSample("broken.wav", 100);
    // Cutting the metadata to 20 bytes makes it unparseable. The intact record before it shows
    // that the error names the record at fault, not the first one.
    broken.metadata.resize(20);
    EXPECT_EQ(assignContainerEntries(packOf({fixtures::packSample("a", 10), broken}), 0, {}).error,
              "invalid metadata in data pack: broken.wav");
    // Exactly 2^32 bytes is already refused, since a 32-bit size field ends at 2^32 - 1.
    EXPECT_EQ(assignContainerEntries(packOf({fixtures::otherKindSample("huge.bin", std::uint64_t{1} << 32)}), 0, {})
                  .error,
              "sample of 4 GiB or more in data pack: huge.bin");
    PackSample longer = fixtures::packSample("long.wav", 10);
    SampleMetadata m = metadataOf(longer.metadata);
    // Only the frame count is raised and the audio size is left alone, so the limit has to be
    // checked against the bytes that the frames imply.
    m.frames = 716000000;  // 4,296,000,000 bytes of PCM
    longer.metadata = serializeSampleMetadata(m);
    EXPECT_EQ(assignContainerEntries(packOf({longer}), 0, {}).error, "sample of 4 GiB or more in data pack: long.wav");
}

TEST(ContainerPlan, EstimatesCountPayloadTablesAndHeader) {
    // The payload is frames * 6 * ratio, so a ratio of 0.5 gives 3 bytes a frame. Each started
    // block of 2048 frames adds 80 bytes, so frame 2049 brings a second 80, and an empty entry is
    // just the 32-byte header.
    EXPECT_DOUBLE_EQ(estimateEntryBytes(2048, 0.5), 2048 * 3.0 + 80 + 32);
    EXPECT_DOUBLE_EQ(estimateEntryBytes(2049, 0.5), 2049 * 3.0 + 160 + 32);
    EXPECT_DOUBLE_EQ(estimateEntryBytes(0, 0.5), 32);
    SampleClasses classes{{{false, 8192}, 5}, {{true, 16384}, 2}};
    const Snc2Ratios r = defaultRatios();
    // A class holds no more entries than it has records: the five records of the first class are
    // capped at three variants, while the second class has only two to give. The 100 is a fixed
    // amount added to the sum.
    EXPECT_DOUBLE_EQ(estimatePlanBytes(classes, 100, 0, r, 3),
                     100 + 3 * estimateEntryBytes(8192, 0.53) + 2 * estimateEntryBytes(16384, 0.22));
}

TEST(ContainerPlan, TheWholePackFitsUpToTwoPercentAboveTheTarget) {
    std::vector<PackSample> samples;
    for (int i = 0; i < 100; ++i) samples.push_back(fixtures::packSample("m" + std::to_string(i), 50000));
    const DataPack p = packOf(samples);
    const Snc2Ratios r = defaultRatios();
    const double sum = 100 * estimateEntryBytes(50000, 0.53);  // recorded lengths, not paged
    // At this target the sum is 1.02 times the target, the edge of the tolerance, and it still
    // fits. One entry is 159000 + 25 * 80 + 32 = 161032 bytes, so the sum is 16,103,200.
    const ContainerPlan exact = planContainer(p, 0, sum / 1.02 / kGiB, r);
    EXPECT_TRUE(exact.oneEntryPerSample);
    EXPECT_EQ(exact.variantsPerClass, 0u);
    // An empty pack needs no entries, so it fits even a tiny target.
    EXPECT_TRUE(planContainer(packOf({}), 0, 0.001, r).oneEntryPerSample);

    // Above it, the smallest variant count whose paged estimate reaches the target.
    const double target = sum / 1.03;
    const ContainerPlan shared = planContainer(p, 0, target / kGiB, r);
    ASSERT_FALSE(shared.oneEntryPerSample);
    const SampleClasses classes{{{false, pagedFrames(50000)}, 100}};
    // 50000 frames page to 57344, about 184,626 bytes an entry. The target is about 15,634,175
    // bytes, which 84 variants miss and 85 reach. Checking the count and the one below it pins the
    // minimum without writing 85 here.
    EXPECT_GE(estimatePlanBytes(classes, 0, 0, r, shared.variantsPerClass), target);
    EXPECT_LT(estimatePlanBytes(classes, 0, 0, r, shared.variantsPerClass - 1), target);
    // A target below one entry per class gives one variant.
    EXPECT_EQ(planContainer(p, 0, 1e-6, r).variantsPerClass, 1u);
}

TEST(ContainerPlan, RatiosAreTheStoredTablesPerPcmByteOfEachWaveform) {
    DataPack p;
    // Without waveforms to measure, both groups fall back to the default ratios.
    EXPECT_EQ(estimateSnc2Ratios(p), defaultRatios());

    // Each group gets just one of its two waveforms, so the checks below show that a missing one
    // keeps its default on its own, without borrowing from the other group.
    p.waves[0][kMainWave] = fixtures::sineWave(6000);
    p.waves[1][kReleaseWave] = fixtures::releaseRecordings({28800});
    const Snc2Ratios r = estimateSnc2Ratios(p);
    EXPECT_EQ(r[0][kReleaseWave], kDefaultReleaseRatio);
    EXPECT_EQ(r[1][kMainWave], kDefaultMainRatio);
    // The ratio of the main waveform is what the synthesis stores for an entry that is exactly
    // that waveform (index 0 starts at its first frame), less the 32-byte header.
    ContainerEntryPlan e;
    e.frames = 6000;
    AesKeySchedule key{};
    const std::uint8_t k[32] = {1};
    expandAes256Key(key, k);
    // Only the size of the result is used, so a constant key and twelve constant bytes do.
    const auto stored = synthesizeEntry(p, 0, e, 0, key, {}, [](std::array<std::uint8_t, 12>& n) {
        n.fill(3);
        return true;
    });
    EXPECT_DOUBLE_EQ(r[0][kMainWave], static_cast<double>(stored.size() - 32) / (6000.0 * 6.0));
    EXPECT_GT(r[1][kReleaseWave], 0.0);
}

TEST(ContainerPlan, WaveSizesArePatchedOnlyInHeadersThatEndInADataChunk) {
    std::vector<std::uint8_t> wav(44, 0);
    std::memcpy(wav.data(), "RIFF", 4);
    std::memcpy(wav.data() + 36, "data", 4);
    struct Row {
        const char* what;
        std::vector<std::uint8_t> header;
        std::uint64_t data;
        std::uint64_t trailer;
        bool ok;
        std::uint32_t riff;
    };
    std::vector<std::uint8_t> noData = wav;
    std::memcpy(noData.data() + 36, "LIST", 4);
    // The name sits eight bytes before the end, where a valid header has it, so the length alone
    // is what rules this header out.
    std::vector<std::uint8_t> tiny(19, 0);
    std::memcpy(tiny.data() + 11, "data", 4);
    // The RIFF size is 36 + data + trailer for this 44-byte header, so it can overflow when the
    // data size alone fits: 0xFFFFFFF0 + 36 passes 2^32. The accepted row subtracts the 36 first
    // and lands exactly on 0xFFFFFFEF.
    const Row rows[] = {
        {"plain", wav, 49152, 68, true, 36 + 49152 + 68},
        {"no data chunk last", noData, 49152, 0, false, 0},
        {"shorter than 20 bytes", tiny, 10, 0, false, 0},
        {"data above 2^32 - 16", wav, 0xFFFFFFF1ull, 0, false, 0},
        {"RIFF size just above 32 bits", wav, 0xFFFFFFF0ull, 0, false, 0},
        {"data just below", wav, 0xFFFFFFEFull - 36, 0, true, 0xFFFFFFEF},
        {"RIFF size too large", wav, 0xFFFFFFEFull, 64, false, 0},
    };
    for (const Row& r : rows) {
        // The sizes are written in place, so each row patches a copy.
        std::vector<std::uint8_t> h = r.header;
        EXPECT_EQ(patchWaveSizes(h, r.data, r.trailer), r.ok) << r.what;
        if (!r.ok) continue;
        EXPECT_EQ(loadLe32(h.data() + 40), r.data) << r.what;
        EXPECT_EQ(loadLe32(h.data() + 4), r.riff) << r.what;
    }
}
