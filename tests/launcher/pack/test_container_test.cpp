// The test container as the player's reader sees it: header and footer slot, the authenticated
// directory, shared entries, entries that decode, the quality table; and builds that fail or are
// cancelled leave no file behind.
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cstring>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "common/byte_order.h"
#include "common/container_format.h"
#include "common/crc32.h"
#include "common/quality_table.h"
#include "launcher/pack/test_container.h"
#include "platform/sha256.h"
#include "player/samples/container_entry.h"
#include "player/samples/container_file.h"
#include "player/samples/container_registry.h"
#include "tests/launcher/pack/pack_builder.h"
#include "tests/support/common/temp_folder.h"

using namespace sonnarius;
using namespace sonnarius::pack;

namespace {

namespace fs = std::filesystem;

// Rounds up to whole 4096-byte pages: 5000 gives 8192, while 0 and 4096 stay as they are.
std::uint64_t alignUp(std::uint64_t v) { return (v + 4095) / 4096 * 4096; }

// Mains of three lengths, releases, a record of another kind and records without a quality.
DataPack containerPack() {
    DataPack p = fixtures::smallPack();
    std::vector<PackSample>& s = p.groups[0].samples;
    // These 15000 to 15600 frames lie between 8192 and 16384, as do the 9000 of r/Main/037.wav, so
    // all eight mains fall into one class of 8192-frame pages. The 20000 frames of r/Main/036.wav
    // stay a class of their own.
    for (int i = 0; i < 7; ++i) {
        s.push_back(fixtures::packSample("rank/Main/" + std::to_string(40 + i) + ".wav", 15000 + 100 * i));
        s.back().quality = -80.0f - static_cast<float>(i);
    }
    for (int i = 0; i < 4; ++i) {
        // No quality is set here, so these four releases add nothing to the quality table.
        s.push_back(fixtures::packSample("rank/R1/" + std::to_string(40 + i) + ".wav", 12000, true));
        s.back().releaseDecay = -5;
        for (std::size_t e = 0; e < 8; ++e) s.back().decayTimes[e] = 0.02f * static_cast<float>(e + 1);
    }
    s.push_back(fixtures::otherKindSample("rank/noise.bin", 5000));
    return p;
}

// Each test gets a fresh folder and a cleared cancel flag. build() writes group 0 to one fixed
// path, so a second build in the same test replaces the file of the first.
class TestContainer : public ::testing::Test {
protected:
    fs::path file() const { return folder_ / kTestContainerName; }
    ContainerBuildResult build(const DataPack& p, const ContainerPlan& plan, unsigned threads = 2,
                               const BuildProgress& progress = {}) {
        return writeContainer(p, 0, plan, file(), threads, cancel_, progress, {});
    }
    std::vector<std::uint8_t> bytesOf(const fs::path& f) const {
        const std::string s = fixtures::readWholeFile(f);
        return {s.begin(), s.end()};
    }

    fixtures::TempFolder folder_;
    std::atomic<bool> cancel_{false};
};

}  // namespace

// Without records the directory lacks even the quality entry that a filled container ends with.
// The file is then the 4096-byte header page alone, and the directory offset and the end both
// point just behind it.
TEST_F(TestContainer, AGroupWithoutRecordsIsAHeaderWithSlotBAndAnEmptyDirectory) {
    const ContainerBuildResult r = build(DataPack{}, ContainerPlan{});
    ASSERT_TRUE(r.ok) << r.error;
    EXPECT_EQ(r.totalBytes, 4096u);
    EXPECT_EQ(r.entries, 0u);
    EXPECT_EQ(r.directoryEntries, 0u);
    EXPECT_EQ(r.qualityValues, 0u);
    const std::vector<std::uint8_t> bytes = bytesOf(file());
    ASSERT_EQ(bytes.size(), 4096u);
    // Eight bytes are compared, so the zero after the seven characters is checked too.
    EXPECT_EQ(std::memcmp(bytes.data(), "SNORG01\0", 8), 0);
    EXPECT_EQ(loadLe32(bytes.data() + 8), 1u);
    EXPECT_EQ(std::vector<std::uint8_t>(bytes.begin() + 512, bytes.begin() + 640), std::vector<std::uint8_t>(128, 0));
    const FooterSlot slot = parseFooterSlot(bytes.data() + 1024);
    EXPECT_TRUE(slot.valid);
    // The checksum fills the last four bytes of the 128-byte slot and covers the 124 before it.
    EXPECT_EQ(loadLe32(bytes.data() + 1024 + 124), crc32(bytes.data() + 1024, 124));
    EXPECT_EQ(slot.generation, 1u);
    EXPECT_EQ(slot.directoryOffset, 4096u);
    EXPECT_EQ(slot.directorySize, 0u);
    EXPECT_EQ(slot.end, 4096u);
    EXPECT_EQ(slot.entryCount, 0u);
    // From the slot's end at 1024 + 128 = 1152 to the end of the page there are 4096 - 1152 = 2944
    // bytes, all zero.
    EXPECT_EQ(std::vector<std::uint8_t>(bytes.begin() + 1152, bytes.end()), std::vector<std::uint8_t>(2944, 0));
    samples::ContainerFile reader;
    // open() reports success as an empty string, otherwise the reason.
    EXPECT_EQ(reader.open(file(), r.contentKey.data()), "");
    EXPECT_TRUE(reader.entries().empty());
    EXPECT_EQ(fs::status(file()).permissions() & fs::perms::all, fs::perms::owner_read | fs::perms::owner_write);
}

TEST_F(TestContainer, ThePlayersReaderAuthenticatesTheDirectoryAndDecodesEveryEntryWithTheKey) {
    const DataPack p = containerPack();
    const std::vector<PackSample>& samples = p.groups[0].samples;
    const ContainerBuildResult r = build(p, ContainerPlan{false, 2}, 3);
    ASSERT_TRUE(r.ok) << r.error;
    // One directory entry per record, even where records share stored bytes, and one more for the
    // quality table.
    EXPECT_EQ(r.directoryEntries, samples.size() + 1);
    EXPECT_EQ(r.totalBytes, fs::file_size(file()));
    EXPECT_TRUE(r.directIo);  // the test folder lies on a disk

    samples::ContainerFile reader;
    ASSERT_EQ(reader.open(file(), r.contentKey.data()), "");
    ASSERT_EQ(reader.entries().size(), samples.size() + 1);
    std::map<std::uint64_t, const ContainerEntry*> byOffset;
    const samples::SampleKey key = r.contentKey;
    for (std::size_t i = 0; i < samples.size(); ++i) {
        const ContainerEntry& e = reader.entries()[i];
        EXPECT_EQ(e.name, samples[i].name);
        EXPECT_EQ(e.kind, kEntrySample);
        EXPECT_EQ(e.offset % 4096, 0u) << e.name;
        // Entries that share their stored bytes share everything about them.
        const auto [it, first] = byOffset.emplace(e.offset, &e);
        // emplace() keeps the first entry seen at an offset and returns it for later ones. The
        // pointers go into the reader's own entries, so the reader has to outlive the map's use.
        if (!first) {
            EXPECT_EQ(it->second->storedSize, e.storedSize);
            EXPECT_EQ(it->second->nonce, e.nonce);
            EXPECT_EQ(it->second->digest, e.digest);
        }
        std::vector<std::uint8_t> stored;
        ASSERT_TRUE(reader.readEntry(e, stored));
        std::uint8_t digest[32];
        // The digest covers the bytes readEntry() returns, before loadContainerEntry() decodes
        // anything.
        sha256OrThrow(stored, digest);
        EXPECT_EQ(std::memcmp(digest, e.digest.data(), 32), 0) << e.name;
        const auto m = parseSampleMetadata(e.extra.data(), e.extra.size());
        ASSERT_TRUE(m.has_value()) << e.name;
        // A record that is not PCM is stored uncoded at its plain length, the 5000 bytes given in
        // containerPack(), and there is no waveform to decode. Its offset is already in byOffset,
        // so it still counts as a distinct entry below.
        if (m->sourceKind != 1) {
            EXPECT_EQ(e.flags, kEntryFlagLauncher);
            EXPECT_EQ(e.storedSize, 5000u);
            continue;
        }
        EXPECT_EQ(e.flags, kEntryFlagCoded | kEntryFlagLauncher);
        // The entry's metadata is not a plain copy of the pack's: a record of 15000 frames, for
        // one, is no multiple of 8192.
        EXPECT_EQ(m->frames % 8192, 0u);  // paged: the entries are shared by class
        EXPECT_EQ(e.plainSize, m->audioBytes);
        const auto sample = samples::loadContainerEntry(reader, e, key);
        EXPECT_EQ(sample->audioSize, m->audioBytes) << e.name;
        std::vector<std::uint8_t> pcm(sample->audioSize);
        sample->readRange(0, pcm.data(), pcm.size());
        // A matching digest says nothing about the sound; this rules out an entry that decodes to
        // pure silence.
        EXPECT_NE(pcm, std::vector<std::uint8_t>(pcm.size(), 0)) << e.name;
    }
    // Main classes of 1 and 8 records (1 and 2 entries), release classes of 1 and 4 records (1
    // and 2 entries) and the record of another kind: 7 distinct entries.
    EXPECT_EQ(r.entries, byOffset.size());
    EXPECT_EQ(r.entries, 7u);

    // The table comes after all samples. It is not coded, so its nonce stays zero, and its extra
    // bytes hold just the number of values.
    const ContainerEntry& q = reader.entries().back();
    EXPECT_EQ(q.name, "startup/quality");
    EXPECT_EQ(q.kind, kEntryTable);
    EXPECT_EQ(q.flags, 0);
    EXPECT_EQ(q.nonce, (std::array<std::uint8_t, 12>{}));
    EXPECT_EQ(q.extra.size(), 4u);
    EXPECT_EQ(loadLe32(q.extra.data()), r.qualityValues);
    EXPECT_EQ(r.qualityValues, 10u);  // 3 of the small pack and the 7 mains
    ASSERT_EQ(samples::mountContainer(file(), r.contentKey.data(), folder_.path()), "");
    const auto& quality = samples::containerRegistry().quality;
    EXPECT_EQ(quality.size(), 10u);
    // The mounted table is looked up by the lower-case name, though the pack says
    // rank/Main/46.wav. The value is that of the seventh added main: -80 - 6 = -86.
    EXPECT_EQ(quality.at("rank/main/46.wav"), -86.0f);

    std::array<std::uint8_t, 32> wrong = r.contentKey;
    // A single flipped bit in the key must be enough for the directory to be refused.
    wrong[0] ^= 1;
    samples::ContainerFile other;
    EXPECT_EQ(other.open(file(), wrong.data()), "directory authentication failed (wrong key or tampered)");
}

// With this plan every record has an entry of its own, so directory order is also file order.
// Starting behind the header page, each entry must begin where the one before ends, rounded up to
// a page: 5000 stored bytes move the next offset on by 8192. The directory follows the last entry
// without a gap.
TEST_F(TestContainer, EntriesFollowEachOtherOnWholePages) {
    const DataPack p = containerPack();
    const ContainerBuildResult r = build(p, ContainerPlan{true, 0}, 1);
    ASSERT_TRUE(r.ok) << r.error;
    samples::ContainerFile reader;
    ASSERT_EQ(reader.open(file(), r.contentKey.data()), "");
    std::uint64_t next = 4096;
    for (const ContainerEntry& e : reader.entries()) {
        EXPECT_EQ(e.offset, next) << e.name;
        next = e.offset + alignUp(e.storedSize);
    }
    EXPECT_EQ(reader.slot().directoryOffset, next);
    // The build's count leaves out the quality table, which the loop above did walk over.
    EXPECT_EQ(r.entries, p.groups[0].samples.size());
}

TEST_F(TestContainer, BatchesOfFourEntriesPerThreadReportProgressEach) {
    DataPack p;
    for (int i = 0; i < 10; ++i) p.groups[0].samples.push_back(fixtures::packSample(std::to_string(i), 3000 + i));
    std::vector<double> reported;
    const ContainerBuildResult r = build(p, ContainerPlan{true, 0}, 1, [&](double f) { reported.push_back(f); });
    ASSERT_TRUE(r.ok) << r.error;
    ASSERT_EQ(reported.size(), 4u);  // after 0-3, 4-7, 8-9, then the end
    // The first four records hold 3000 + 3001 + 3002 + 3003 = 12006 of 30045 frames, about 0.3996.
    EXPECT_NEAR(reported[0], 4.0 * 3001.5 / (10 * 3004.5), 1e-3);
    EXPECT_LT(reported[1], reported[2]);
    EXPECT_EQ(reported[2], 1.0);
    // The last batch already brings the progress to 1, and the end of the build reports it once
    // more.
    EXPECT_EQ(reported[3], 1.0);
}

TEST_F(TestContainer, ACancelLeavesNoFile) {
    const DataPack p = containerPack();
    // Set before the build: the file is made, then removed before any entry is written.
    cancel_ = true;
    ContainerBuildResult r = build(p, ContainerPlan{true, 0}, 1);
    EXPECT_FALSE(r.ok);
    EXPECT_EQ(r.error, "cancelled");
    // The entries are planned before the flag is looked at, so the count is filled in even though
    // nothing was written.
    EXPECT_EQ(r.entries, p.groups[0].samples.size());
    EXPECT_FALSE(fs::exists(file()));

    // Set after the first batch.
    cancel_ = false;
    int batches = 0;
    // The flag is raised inside the first report. A count of one shows that neither another batch
    // nor the closing report follows a cancel.
    r = build(p, ContainerPlan{true, 0}, 1, [&](double) {
        ++batches;
        cancel_ = true;
    });
    EXPECT_EQ(r.error, "cancelled");
    EXPECT_EQ(batches, 1);
    EXPECT_FALSE(fs::exists(file()));
    // An empty folder also rules out a partial file left under some other name.
    EXPECT_TRUE(fs::is_empty(folder_.path()));
}

TEST_F(TestContainer, AFullDiskEndsTheBuildAndRemovesTheFile) {
    const DataPack p = containerPack();
    struct rlimit previous {};
    ASSERT_EQ(::getrlimit(RLIMIT_FSIZE, &previous), 0);
    struct sigaction ignore {}, old {};
    // Writing past the file size limit raises SIGXFSZ, which by default ends the process. Ignored,
    // it lets the write fail with error 27 instead, so this has to come before the limit is
    // lowered.
    ignore.sa_handler = SIG_IGN;
    ::sigaction(SIGXFSZ, &ignore, &old);
    // Only the soft limit changes; the hard one stays, so the process may raise the limit again.
    // Both settings hold for the whole process and are put back before the checks, so that later
    // writes are not cut short.
    struct rlimit small = previous;
    small.rlim_cur = 64 * 1024;  // a disk that fills after a few entries
    ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &small), 0);
    const ContainerBuildResult r = build(p, ContainerPlan{true, 0}, 2);
    ::setrlimit(RLIMIT_FSIZE, &previous);
    ::sigaction(SIGXFSZ, &old, nullptr);
    EXPECT_FALSE(r.ok);
    // The file and the system's words, not a guess.
    EXPECT_EQ(r.error, "cannot write the test file " + file().string() + ": system error 27 (File too large)");
    EXPECT_FALSE(fs::exists(file()));
}

TEST_F(TestContainer, BuildsThatCannotStartMakeOrTouchNoFile) {
    DataPack broken = containerPack();
    // Ten bytes are too few for valid metadata. The build finds this before it creates the file,
    // and names the record.
    broken.groups[0].samples[1].metadata.resize(10);
    ContainerBuildResult r = build(broken, ContainerPlan{});
    EXPECT_EQ(r.error, "invalid metadata in data pack: r/Main/037.wav");
    EXPECT_FALSE(fs::exists(file()));

    r = writeContainer(containerPack(), 0, {}, folder_ / "missing" / "c.snorg", 1, cancel_, {}, {});
    EXPECT_EQ(r.error, "cannot create the test file " + (folder_ / "missing" / "c.snorg").string() +
                           ": system error 2 (No such file or directory)");

    // A FIFO in the path's place is refused, never written into nor replaced.
    ASSERT_EQ(::mkfifo(file().c_str(), 0600), 0);
    // Opening a FIFO for writing normally waits for a reader, so the kind of file has to be
    // checked first or the build could hang here.
    r = build(containerPack(), ContainerPlan{});
    EXPECT_EQ(r.error, "cannot replace " + file().string() + ": it is a FIFO, not a regular file");
    EXPECT_TRUE(fs::is_fifo(file()));

    // The FIFO has to go first, or the build would be refused for it and never reach the random
    // generator.
    fs::remove(file());
    // The last argument takes the place of the random source; returning false reports that it
    // failed.
    r = writeContainer(containerPack(), 0, {}, file(), 1, cancel_, {}, {}, [](std::uint8_t*, std::size_t) { return false; });
    EXPECT_EQ(r.error, "the random generator failed");
    EXPECT_FALSE(fs::exists(file()));
}

TEST_F(TestContainer, EveryBuildHasItsOwnKeyAndContainerId) {
    const DataPack p = fixtures::smallPack();
    const ContainerBuildResult first = build(p, ContainerPlan{});
    // Read before the second build, which writes to the same path.
    const std::vector<std::uint8_t> a = bytesOf(file());
    const ContainerBuildResult second = build(p, ContainerPlan{});
    const std::vector<std::uint8_t> b = bytesOf(file());
    ASSERT_TRUE(first.ok && second.ok);
    EXPECT_NE(first.contentKey, second.contentKey);
    // The container id is the 16 bytes from offset 16 of the header.
    EXPECT_NE(std::vector<std::uint8_t>(a.begin() + 16, a.begin() + 32), std::vector<std::uint8_t>(b.begin() + 16, b.begin() + 32));
}

// Workers share only the entry counter and the read-only pack; each writes its own slot and its
// own entry's nonce, size and digest. Whatever the number of workers, every name sounds the same.
TEST(TestContainerConcurrency, FourWorkersWriteWhatOneWrites) {
    fixtures::TempFolder folder;
    const DataPack p = containerPack();
    std::atomic<bool> cancel{false};
    // Two builds never match byte for byte, as each has its own key, so the decoded audio is
    // compared by record name. The file name carries the thread count to keep the builds apart.
    auto audioOf = [&](unsigned threads) {
        const fs::path file = folder / ("t" + std::to_string(threads) + ".snorg");
        const ContainerBuildResult r = writeContainer(p, 0, ContainerPlan{false, 2}, file, threads, cancel, {}, {});
        // EXPECT and not ASSERT, since ASSERT needs a function without a return value and this
        // lambda returns the map.
        EXPECT_TRUE(r.ok) << r.error;
        samples::ContainerFile reader;
        EXPECT_EQ(reader.open(file, r.contentKey.data()), "");
        std::map<std::string, std::vector<std::uint8_t>> audio;
        for (const ContainerEntry& e : reader.entries()) {
            // Skips the quality table and the record of another kind, neither of which holds coded
            // audio.
            if (e.kind != kEntrySample || (e.flags & kEntryFlagCoded) == 0) continue;
            const auto sample = samples::loadContainerEntry(reader, e, r.contentKey);
            std::vector<std::uint8_t>& pcm = audio[e.name];
            pcm.resize(sample->audioSize);
            sample->readRange(0, pcm.data(), pcm.size());
        }
        return audio;
    };
    const auto one = audioOf(1);
    // One less than the records, for rank/noise.bin. It also guards the comparison below against
    // two equally empty maps.
    EXPECT_EQ(one.size(), p.groups[0].samples.size() - 1);
    EXPECT_EQ(audioOf(4), one);
}
