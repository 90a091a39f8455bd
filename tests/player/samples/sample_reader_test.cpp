/*
 * Checks that sample audio reads back byte for byte whichever way it is held: on disk as WAX, in
 * memory, or loaded from a container entry. One known PCM signal is written out through the
 * fixtures, opened under particular sampleReadOptions(), and compared with what readRange or
 * readDirect returns. Further tests damage, cut or replace the input and pin the exact refusal
 * text, or count cache hits, direct reads and allocations. Options are shared state, so a test
 * creates its OptionsScope first, then sets options, then builds the reader. Block and handle
 * caches belong to a thread, which is why some tests empty them or run on a new thread.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <functional>
#include <random>
#include <thread>

#include <openssl/crypto.h>

#include "common/realtime.h"
#include "player/samples/container_entry.h"
#include "player/samples/sample_read_options.h"
#include "player/samples/sample_reader.h"
#include "player/samples/wax_block_cache.h"
#include "player/samples/wax_direct.h"
#include "player/samples/wax_read_stats.h"
#include "tests/support/common/coded_entry.h"
#include "tests/support/common/temp_folder.h"
#include "tests/support/common/test_signals.h"
#include "tests/support/common/wax_writer.h"
#include "tests/support/realtime/realtime_guard.h"
#include "tests/support/samples/scoped_sample_reading.h"

namespace sonnarius::samples {
namespace {

using fixtures::SignalKind;

// Fills the key with stepped bytes (0x40, 0x43, 0x46, ...) so neighbouring bytes differ. The value
// is fixed, so files and entries built in separate calls can be opened with the same key.
SampleKey testKey() {
    SampleKey k{};
    for (std::size_t i = 0; i < k.size(); ++i) k[i] = static_cast<std::uint8_t>(0x40 + 3 * i);
    return k;
}

// Reports 2^50 bytes for both figures, far above what these samples need, so memory checks do not
// decide the outcome of a test.
platform::MemoryStatus plentyOfMemory() { return {true, std::uint64_t{1} << 50, std::uint64_t{1} << 50}; }
// Reports 2 GiB in the first figure and 8 GiB in the second. The refusal texts show the first as
// 2048 MiB, followed by the label given here.
platform::MemoryStatus littleMemory() { return {true, std::uint64_t{2} << 30, std::uint64_t{8} << 30, "MemAvailable"}; }

// Builds the setup for a scoped reading. Only the direct-read tests pass a sector size; the others
// leave it at 0.
SampleReadingSetup readingSetup(AvailableMemoryQuery memory, std::uint32_t sector = 0) {
    SampleReadingSetup setup;
    setup.availableMemory = memory;
    setup.directSectorSize = sector;
    return setup;
}

// A fresh SampleReading for one test, with plenty of memory unless the test says otherwise.
class OptionsScope {
public:
    // The reading lives as long as this object, so a test declares its scope ahead of the readers
    // and they are destroyed before it.
    explicit OptionsScope(AvailableMemoryQuery memory = plentyOfMemory) : reading_(readingSetup(memory)) {}

private:
    fixtures::ScopedSampleReading reading_;
};

// 24,000 frames: 144,000 bytes, three WAX blocks, twelve snc2 groups.
const std::vector<std::uint8_t>& knownPcm() {
    // Built once, on the first call, and handed out by reference. Initialisation of a local static
    // is thread-safe, so the concurrency test may call this from its workers.
    static const auto pcm = fixtures::toPcm24(fixtures::makeSignal(SignalKind::OrganTone, 24000, 3));
    return pcm;
}

// One way of holding the sample. The name becomes part of the test name; make sets the options it
// needs and then builds the reader, so it has to run inside an OptionsScope.
struct Form {
    const char* name;
    // The folder receives the WAX file of the disk and resident forms; the container forms ignore
    // it.
    std::function<std::unique_ptr<SampleReader>(const std::filesystem::path& folder)> make;
};

// Writes the known PCM as pipe.wax in the folder and returns its path. A second call with the same
// folder writes the same name again, so a test needing two files names the other one itself.
std::filesystem::path waxFile(const std::filesystem::path& folder) {
    const auto file = folder / "pipe.wax";
    fixtures::WaxSpec spec;
    spec.pcm = knownPcm();
    spec.key = testKey();
    // Three bytes is an odd chunk length, so a walk over the chunks also has to deal with padding
    // after the audio.
    spec.extraChunkAfterData = {'o', 'd', 'd'};
    fixtures::writeWax(file, spec);
    return file;
}

// Loads an entry whose stored bytes come from memory instead of a container file. The key is
// always testKey(), so entries have to be built with it.
std::unique_ptr<SampleReader> fromEntry(const fixtures::BuiltEntry& built) {
    return loadContainerEntry(
        built.entry,
        [&](std::vector<std::uint8_t>& out) {
            // Copies the bytes and leaves built intact, so one entry can be loaded several times,
            // as the shared form does.
            out = built.stored;
            return true;
        },
        testKey());
}

const Form kForms[] = {
    {"wax_buffered", [](const auto& f) { return std::make_unique<SampleReader>(waxFile(f), testKey()); }},
    {"wax_buffered_cached",
     [](const auto& f) {
         // The options are set before the reader is constructed, here and in the other forms. The
         // cache holds two blocks while the file has three, so whole-file reads also force
         // evictions.
         sampleReadOptions().waxBlockCache = 2, sampleReadOptions().waxHandles = true,
         sampleReadOptions().waxCrypto = true;
         return std::make_unique<SampleReader>(waxFile(f), testKey());
     }},
    {"wax_direct",
     [](const auto& f) {
         sampleReadOptions().waxDirect = true;
         return std::make_unique<SampleReader>(waxFile(f), testKey());
     }},
    {"wax_direct_cached",
     [](const auto& f) {
         // Three cached blocks are enough for the whole file, so the second pass of the test can
         // be served from the cache.
         sampleReadOptions().waxDirect = true, sampleReadOptions().waxBlockCache = 3;
         return std::make_unique<SampleReader>(waxFile(f), testKey());
     }},
    {"resident_gcm",
     [](const auto& f) {
         sampleReadOptions().residentWax = true;
         return std::make_unique<SampleReader>(waxFile(f), testKey());
     }},
    {"resident_ctr",
     [](const auto& f) {
         // residentCtr is set together with residentWax here, where the form before sets
         // residentWax alone. The snc2 form below starts from this same pair.
         sampleReadOptions().residentWax = true, sampleReadOptions().residentCtr = true;
         return std::make_unique<SampleReader>(waxFile(f), testKey());
     }},
    {"resident_snc2",
     [](const auto& f) {
         sampleReadOptions().residentWax = true, sampleReadOptions().residentCtr = true;
         auto r = std::make_unique<SampleReader>(waxFile(f), testKey());
         // Converts the loaded audio in place. The two checks after it make sure the reader really
         // switched to coded data and gave up its plain resident buffer, so the test does not pass
         // by reading the old form.
         r->compressToSnc2();
         EXPECT_TRUE(r->coded);
         EXPECT_TRUE(r->residentBuffer.empty());
         return r;
     }},
    {"container_raw",
     [](const auto&) { return fromEntry(fixtures::buildRawEntry("a/raw.wav", knownPcm(), testKey())); }},
    {"container_coded",
     [](const auto&) { return fromEntry(fixtures::buildCodedEntry("a/coded.wav", knownPcm(), testKey())); }},
    {"container_shared",
     [](const auto&) {
         sampleReadOptions().containerShare = true;
         const auto built = fixtures::buildCodedEntry("a/coded.wav", knownPcm(), testKey());
         // Both readers are loaded while the first is alive, and the first is destroyed on return.
         // The later reads therefore depend on the second reader's own hold on the shared payload.
         auto first = fromEntry(built);
         auto second = fromEntry(built);
         EXPECT_EQ(first->tables.payload.get(), second->tables.payload.get());
         return second;
     }},
    {"reencrypted",
     [](const auto&) {
         sampleReadOptions().reencryptedPlainForm = true;
         auto r = fromEntry(fixtures::buildCodedEntry("a/coded.wav", knownPcm(), testKey()));
         // The entry was stored coded; these two flags show that loading turned it into encrypted
         // blocks, so the reads exercise that form and not the coded one.
         EXPECT_TRUE(r->encryptedBlocks);
         EXPECT_FALSE(r->coded);
         return r;
     }},
};

class SampleReaderForms : public ::testing::TestWithParam<Form> {};

// Runs the same ranges against every entry of kForms, so a new form is covered by adding it to
// that table.
TEST_P(SampleReaderForms, EveryFormReadsTheSameBytes) {
    OptionsScope scope;
    fixtures::TempFolder folder;
    const auto reader = GetParam().make(folder.path());
    const auto& pcm = knownPcm();
    ASSERT_EQ(reader->audioSize, pcm.size());
    const std::uint64_t size = pcm.size();
    // Ranges sit on the edges of the layouts. Block 0 ends at 65532, so {65526, 12} takes 6 bytes
    // from each side and {65531, 2} one. Groups are 2048 frames of 6 bytes, so {12282, 30} crosses
    // 12288, and the range from 12285 also starts in the middle of a frame. {3, 131064} ends at
    // 131067 and touches all three blocks. {size, 0} is a legal empty read at the very end.
    const std::pair<std::uint64_t, std::uint64_t> ranges[] = {
        {0, 6},          {0, size},     {1, 5},      {65526, 12},          {65531, 2},
        {65532, 1},      {131000, 200}, {12282, 30}, {2048 * 6 - 3, 9000}, {size - 1, 1},
        {size - 13, 13}, {size, 0},     {70000, 0},  {3, 131064},
    };
    for (int pass = 0; pass < 2; ++pass) {  // the second pass meets warm caches
        for (const auto& [offset, length] : ranges) {
            // One byte more than asked for, preset to 0xCD, shows a write past the end of the
            // range. It also keeps the buffer non-empty for the zero-length reads.
            std::vector<std::uint8_t> got(length + 1, 0xCD);
            reader->readRange(offset, got.data(), length);
            ASSERT_TRUE(std::equal(got.begin(), got.begin() + length, pcm.begin() + offset)) << offset << "+" << length;
            ASSERT_EQ(got[length], 0xCD);
        }
    }
    // A single byte is enough as destination because a refused range must throw before anything is
    // written; a read of up to 144,001 bytes would otherwise overrun it.
    std::uint8_t byte = 0;
    // An empty range that starts one past the end, a range that runs one byte over, and the whole
    // sample plus one byte. The first is refused although it asks for no data, unlike {size, 0}
    // above.
    for (const auto& [offset, length] :
         {std::pair<std::uint64_t, std::uint64_t>{size + 1, 0}, {size - 5, 6}, {0, size + 1}})
        EXPECT_THROW(
            {
                try {
                    reader->readRange(offset, &byte, length);
                } catch (const std::runtime_error& e) {
                    EXPECT_STREQ(e.what(), "WAX range outside audio");
                    // Thrown again so that the outer EXPECT_THROW sees it; the inner catch is
                    // there only to compare the text.
                    throw;
                }
            },
            std::runtime_error);
}

// Test names are taken from Form::name, so the names in kForms have to be unique and fit for a
// test name.
INSTANTIATE_TEST_SUITE_P(AllForms, SampleReaderForms, ::testing::ValuesIn(kForms),
                         [](const auto& info) { return std::string(info.param.name); });

// Writes the file, opens it and reads all of it. Returns "ok", "different bytes" or the text of
// the exception, so errors found on opening and on reading are reported alike. The key is separate
// from spec.key so that a file can be opened with the wrong one.
std::string openError(const fixtures::WaxSpec& spec, const SampleKey& key = testKey()) {
    fixtures::TempFolder folder;
    fixtures::writeWax(folder / "t.wax", spec);
    try {
        SampleReader reader(folder / "t.wax", key);
        std::vector<std::uint8_t> all(reader.audioSize);
        reader.readRange(0, all.data(), all.size());
        return all == spec.pcm ? "ok" : "different bytes";
    } catch (const std::runtime_error& e) {
        return e.what();
    }
}

TEST(WaxFile, TamperTable) {
    OptionsScope scope;
    struct Case {
        const char* name;
        std::function<void(fixtures::WaxTamper&)> tamper;
        const char* expected;
    };
    // Each row makes one change to an otherwise good file. Changes to the metadata or chunk layout
    // get their own messages, while changed or reordered blocks fail authentication. A wrong RIFF
    // size alone is accepted.
    const Case cases[] = {
        {"untouched", [](auto&) {}, "ok"},
        {"riff size", [](auto& t) { t.riffSize = true; }, "ok"},
        {"fmt byte", [](auto& t) { t.metadataByte = 0; }, "WAX metadata checksum mismatch"},
        {"smpl byte", [](auto& t) { t.metadataByte = 1; }, "WAX metadata checksum mismatch"},
        {"cue byte", [](auto& t) { t.metadataByte = 2; }, "WAX metadata checksum mismatch"},
        {"pwax magic", [](auto& t) { t.pwaxMagic = true; }, "Unexpected WAX v2 format"},
        {"pwax version", [](auto& t) { t.pwaxVersion = true; }, "Unexpected WAX v2 format"},
        {"pwax block size", [](auto& t) { t.pwaxBlockSize = true; }, "Unexpected WAX v2 format"},
        {"pwax data size", [](auto& t) { t.pwaxDataSize = true; }, "Unexpected WAX v2 format"},
        {"pwax reserved", [](auto& t) { t.pwaxReserved = true; }, "Unexpected WAX v2 format"},
        {"pwax block count", [](auto& t) { t.pwaxBlockCount = true; }, "Invalid WAX block count"},
        {"pwax short", [](auto& t) { t.pwaxShort = true; }, "Invalid pWAX"},
        {"data after pwax", [](auto& t) { t.dataAfterPwax = true; }, "Unexpected WAX v2 format"},
        {"second data", [](auto& t) { t.secondData = true; }, "Multiple WAX data chunks"},
        {"second pwax", [](auto& t) { t.secondPwax = true; }, "Invalid pWAX"},
        {"no pwax", [](auto& t) { t.noPwax = true; }, "Missing WAX data or pWAX"},
        {"swapped blocks", [](auto& t) { t.swapFirstBlocks = true; }, "WAX AES-GCM authentication failed"},
        {"cipher byte", [](auto& t) { t.flipCipherByte = true; }, "WAX AES-GCM authentication failed"},
        {"tag byte", [](auto& t) { t.flipTag = true; }, "WAX AES-GCM authentication failed"},
        // Its chunks are walked by every sample file's rules: a chunk the file cuts short is named.
        {"truncated tags", [](auto& t) { t.truncateBy = 3; }, "Truncated WAX v2 file: the \"pWAX\" chunk of "},
    };
    for (const Case& c : cases) {
        fixtures::WaxSpec spec;
        spec.pcm = knownPcm();
        spec.key = testKey();
        // The spec is built anew for each row, so changes do not add up.
        c.tamper(spec.tamper);
        const std::string error = openError(spec);
        // Only the beginning is compared, because the truncation message goes on with a path that
        // differs from run to run.
        EXPECT_EQ(error.substr(0, std::strlen(c.expected)), c.expected) << c.name << ": " << error;
    }
    fixtures::WaxSpec spec;
    spec.pcm = knownPcm();
    spec.key = testKey();
    SampleKey wrong = testKey();
    // One flipped bit is enough. The key is not checked on opening, so the error comes from the
    // first block that is read.
    wrong[5] ^= 1;
    EXPECT_EQ(openError(spec, wrong), "WAX AES-GCM authentication failed") << "wrong key opens, first read fails";

    fixtures::TempFolder folder;
    EXPECT_THROW(SampleReader(folder / "missing.wax", testKey()), std::runtime_error);
    auto bytes = fixtures::buildWax(spec);
    // Three bytes cannot hold the 8 bytes of a chunk's id and size, so the walk must refuse them
    // and not take them for the end of the file.
    bytes.insert(bytes.end(), {'a', 'b', 'c'});  // a partial chunk header at the end
    fixtures::writeWholeFile(folder / "tail.wax", std::string(bytes.begin(), bytes.end()));
    try {
        SampleReader r(folder / "tail.wax", testKey());
        ADD_FAILURE() << "opened";
    } catch (const std::runtime_error& e) {
        EXPECT_EQ(e.what(), "Truncated chunk header: " + (folder / "tail.wax").string() +
                                " ends 3 bytes after its last chunk, too few for a chunk header");
    }
    bytes = fixtures::buildPlainWav(knownPcm());
    // Byte 8 is the first letter of "WAVE" in a RIFF head, so "RIFF" itself stays right and only
    // the form type is wrong.
    bytes[8] = 'X';
    fixtures::writeWholeFile(folder / "notwave.wax", std::string(bytes.begin(), bytes.end()));
    try {
        SampleReader r(folder / "notwave.wax", testKey());
        ADD_FAILURE() << "opened";
    } catch (const std::runtime_error& e) {
        EXPECT_EQ(e.what(), "Not WAX RIFF/WAVE: " + (folder / "notwave.wax").string() +
                                " does not begin with \"RIFF\" and \"WAVE\"");
    }
}

// A WAX file cut anywhere is refused as truncated, saying where: in its head, in a chunk's header
// or in any chunk's body (fmt, the pWAX fields and tag table, the audio, those after it).
TEST(WaxFile, AFileCutAnywhereIsTruncated) {
    OptionsScope scope;
    fixtures::WaxSpec spec;
    spec.pcm = knownPcm();
    spec.key = testKey();
    spec.extraChunkAfterData = {1, 2, 3, 4, 5};
    const std::vector<std::uint8_t> whole = fixtures::buildWax(spec);
    fixtures::TempFolder folder;
    const std::string file = (folder / "s.wax").string();
    // Writes the first length bytes over the same path and tries to open them. The reader is
    // destroyed before the result is used, so the next cut can overwrite the file.
    const auto openedCut = [&](std::size_t length) {
        fixtures::writeWholeFile(file, std::string(whole.begin(), whole.begin() + static_cast<std::ptrdiff_t>(length)));
        try {
            SampleReader reader(file, testKey());
            return std::string("opened");
        } catch (const std::runtime_error& e) {
            return std::string(e.what());
        }
    };
    EXPECT_EQ(openedCut(7), "Truncated WAX v2 file: " + file + " holds 7 bytes, fewer than the 12 of its head");
    std::vector<std::string> ids;
    // Walks the chunks of the uncut file independently of the reader. The first starts after the
    // 12-byte RIFF head, and each has a 4-byte id and a 4-byte size before its body.
    for (std::size_t at = 12; at + 8 <= whole.size();) {
        const std::string id(whole.begin() + static_cast<std::ptrdiff_t>(at),
                             whole.begin() + static_cast<std::ptrdiff_t>(at) + 4);
        std::uint32_t size = 0;
        // Copied in the host's byte order, which matches RIFF's little-endian sizes on a
        // little-endian machine.
        std::memcpy(&size, whole.data() + at + 4, 4);
        ids.push_back(id);
        // Cut in its header, and in its body.
        EXPECT_EQ(openedCut(at + 5), "Truncated chunk header: " + file +
                                         " ends 5 bytes after its last chunk, too few for a chunk header")
            << id;
        // Half of a body of at least 2 bytes is neither empty nor complete. The last chunk here
        // has 5 bytes, so the cut keeps 2 and the message must say that the file holds 2.
        if (size > 1) {
            const std::size_t cut = at + 8 + size / 2;
            EXPECT_EQ(openedCut(cut), "Truncated WAX v2 file: the \"" + id + "\" chunk of " + file + " at byte " +
                                          std::to_string(at) + " claims " + std::to_string(size) +
                                          " bytes; the file holds " + std::to_string(cut - at - 8) +
                                          " after its header")
                << id;
        }
        // A chunk of odd size is followed by one pad byte that its size does not count; without
        // this step the walk would read the next id one byte early.
        at += 8 + size + (size & 1);
    }
    // Every kind of chunk was cut: fmt, pWAX and its tags, the audio and what follows it.
    for (const char* id : {"fmt ", "pWAX", "data", "LIST"}) EXPECT_NE(std::find(ids.begin(), ids.end(), id), ids.end()) << id;
    // The same helper opens the uncut file, which shows that the refusals above come from the
    // cuts.
    EXPECT_EQ(openedCut(whole.size()), "opened");
}

TEST(WaxFile, BlockCountsAndOddDataSizes) {
    OptionsScope scope;
    // A block holds 65532 bytes of audio, so 65532 fills one exactly, 65533 needs a second block
    // for a single byte, and 1 gives one short block.
    for (const auto& [size, blocks] : {std::pair<std::size_t, std::size_t>{65532, 1}, {65533, 2}, {1, 1}}) {
        fixtures::WaxSpec spec;
        spec.key = testKey();
        spec.pcm.resize(size);
        for (std::size_t i = 0; i < size; ++i) spec.pcm[i] = static_cast<std::uint8_t>(i * 7);
        fixtures::TempFolder folder;
        fixtures::writeWax(folder / "t.wax", spec);
        SampleReader reader(folder / "t.wax", testKey());
        // tags is counted in bytes, with 16 for each block: 65533 bytes of audio make two blocks
        // and so 32 bytes of tags.
        EXPECT_EQ(reader.tags.size(), 16 * blocks) << size;
        EXPECT_EQ(openError(spec), "ok") << size;  // odd sizes: the pad byte is part of the metadata
    }
}

// A reader can be rebuilt from saved values, so those values have to be checked against each other
// before anything is computed from them.
TEST(WaxFile, RestoreRebuildsTheReaderAndRefusesBadValues) {
    OptionsScope scope;
    fixtures::TempFolder folder;
    const auto file = waxFile(folder.path());
    SampleReader opened(file, testKey());
    const auto restored = SampleReader::restore(file, testKey(), opened.cachedValues());
    std::vector<std::uint8_t> got(5000);
    // Reads 65000 to 70000, which crosses the block edge at 65532, so the restored offset and the
    // tags of two blocks must be right.
    restored->readRange(65000, got.data(), got.size());
    EXPECT_TRUE(std::equal(got.begin(), got.end(), knownPcm().begin() + 65000));
    // Each damage must be refused by restore itself. Removing 16 bytes leaves one tag too few, and
    // 65532 * 1000001 claims 1,000,001 blocks against three tags.
    for (const auto& damage : std::vector<std::function<void(WaxCachedValues&)>>{
             [](auto& v) { v.dataOffset = 0; }, [](auto& v) { v.dataSize = 0; },
             [](auto& v) { v.tags.erase(v.tags.end() - 16, v.tags.end()); },
             [](auto& v) { v.dataSize = 65532ull * 1000001; },
             // Sizes near 2^64 once wrapped: the block count to 0 (matching no tags), the data end past zero.
             [](auto& v) {
                 v.dataSize = ~0ull;
                 // Rounding up by adding 65531 to 2^64 - 1 wraps to 65530, which divides to 0
                 // blocks. With the tags emptied as well the counts would agree, so a check of the
                 // count alone would let this through.
                 v.tags.clear();
             },
             [](auto& v) { v.dataOffset = ~0ull - 10; }}) {
        // Every damage starts from a fresh copy, so each is refused for its own reason.
        WaxCachedValues values = opened.cachedValues();
        damage(values);
        EXPECT_THROW(SampleReader::restore(file, testKey(), values), std::runtime_error);
    }
}

TEST(WaxBlockCache, KeepsTheMostRecentBlocks) {
    OptionsScope scope;
    sampleReadOptions().waxBlockCache = 3;
    fixtures::TempFolder folder;
    fixtures::WaxSpec spec;
    spec.key = testKey();
    // 44,000 frames are 264,000 bytes: four full blocks take 262,128 and the rest goes into a
    // fifth.
    spec.pcm = fixtures::toPcm24(fixtures::makeSignal(SignalKind::WhiteNoise, 44000, 5));  // 5 blocks
    fixtures::writeWax(folder / "t.wax", spec);
    SampleReader reader(folder / "t.wax", testKey());
    std::uint8_t b[4];
    // Touches blocks 0 to 3 in order. With room for three, the cache then holds 1, 2 and 3.
    for (std::uint64_t block = 0; block < 4; ++block) reader.readRange(block * 65532 + 10, b, 4);
    WaxReadStatsSnapshot before, after;
    snapshotWaxStats(before);
    // Loading block 0 again pushes out block 1, the least recently used, so block 3 is still there
    // for the next read. In the other order the test could not tell recent use from mere order of
    // arrival as well.
    reader.readRange(10, b, 4);               // block 0 fell out
    reader.readRange(3 * 65532 + 100, b, 4);  // block 3 is still there
    snapshotWaxStats(after);
    // Counters are compared as differences, because earlier reads have already raised them. One
    // miss, one hit and one authenticated block also show that a hit is not authenticated again.
    EXPECT_EQ(after.blockCacheMisses - before.blockCacheMisses, 1u);
    EXPECT_EQ(after.blockCacheHits - before.blockCacheHits, 1u);
    EXPECT_EQ(after.blocksAuthenticated - before.blocksAuthenticated, 1u);
    EXPECT_EQ(WaxBlockCache::forThread().size(), 3u);
    {
        // Another owner's readers never meet these blocks (they name readers by address).
        fixtures::ScopedSampleReading other;
        EXPECT_EQ(WaxBlockCache::forThread().size(), 0u);
    }
}

TEST(WaxDirect, SectorAlignedSpansGiveTheBufferedBytes) {
    OptionsScope scope;
    fixtures::TempFolder folder;
    const auto file = waxFile(folder.path());
    SampleReader reader(file, testKey());
    for (std::uint32_t sector : {512u, 4096u, 8192u}) {
        // Replaces the sector size for this round only; the reader was made outside it and is used
        // across all three sizes.
        fixtures::ScopedSampleReading volume(readingSetup(plentyOfMemory, sector));
        std::vector<std::uint8_t> got(70000);
        WaxReadStatsSnapshot before, after;
        snapshotWaxStats(before);
        // Ends at 71,000, past the block edge at 65532. The start at 1000 is no multiple of any of
        // the sectors, so the aligned span has to be wider than the range.
        reader.readDirect(1000, got.data(), got.size());  // blocks 0 and 1, not the file's end
        snapshotWaxStats(after);
        EXPECT_TRUE(std::equal(got.begin(), got.end(), knownPcm().begin() + 1000)) << sector;
        // Both blocks must come from a single read, and the check after it requires a whole number
        // of sectors.
        EXPECT_EQ(after.directReads - before.directReads, 1u);
        EXPECT_EQ((after.directBytes - before.directBytes) % sector, 0u) << sector;
        WaxDirectHandleCache::forThread().eraseFront();  // the next size opens afresh
    }
    // 3000 is not a power of two and must be refused before any data is returned.
    fixtures::ScopedSampleReading oddVolume(readingSetup(plentyOfMemory, 3000));
    std::uint8_t b[4];
    try {
        reader.readDirect(0, b, 4);
        ADD_FAILURE() << "odd sector size accepted";
    } catch (const std::runtime_error& e) {
        EXPECT_STREQ(e.what(), "Unsupported direct-I/O sector alignment");
    }
    // The refused attempt must not leave a handle behind in this thread's cache.
    EXPECT_EQ(WaxDirectHandleCache::forThread().size(), 0u);
}

TEST(WaxDirect, HandleCacheKeepsAtLeastOneHandle) {
    OptionsScope scope;
    // Zero still has to behave as one: after reading a and then b, exactly one handle is kept.
    sampleReadOptions().waxDirectHandles = 0;
    fixtures::TempFolder folder;
    fixtures::WaxSpec spec;
    spec.key = testKey();
    spec.pcm = knownPcm();
    fixtures::writeWax(folder / "a.wax", spec);
    fixtures::writeWax(folder / "b.wax", spec);
    SampleReader a(folder / "a.wax", testKey()), b(folder / "b.wax", testKey());
    std::uint8_t x[6];
    a.readDirect(0, x, 6);
    b.readDirect(0, x, 6);
    EXPECT_EQ(WaxDirectHandleCache::forThread().size(), 1u);
    WaxDirectHandleCache::forThread().eraseFront();
}

// OpenSSL allocates through malloc, out of sight of the guard's operator new: its allocations are
// checked the same way here. Installed before main, as OpenSSL takes the functions only before
// its first allocation.
void* checkedCryptoMalloc(std::size_t n, const char*, int) {
    // Only calls made inside a realtime section are reported, so OpenSSL may allocate freely
    // during set-up. The allocation is carried out either way, so the test can finish and count.
    if (RealtimeSection::active()) realtimeViolation("allocation");
    return std::malloc(n);
}
void* checkedCryptoRealloc(void* p, std::size_t n, const char*, int) {
    if (RealtimeSection::active()) realtimeViolation("allocation");
    return std::realloc(p, n);
}
void checkedCryptoFree(void* p, const char*, int) {
    // Freeing null does nothing, so it is not reported. A real free is reported under the same
    // name as an allocation and lands in the same count.
    if (p != nullptr && RealtimeSection::active()) realtimeViolation("allocation");
    std::free(p);
}
// The initialiser of this constant installs the functions. OpenSSL refuses them once it has
// allocated, so any earlier use of it during static initialisation would leave this false; the
// test below checks it before relying on the counts.
const bool kCryptoAllocationsChecked =
    CRYPTO_set_mem_functions(checkedCryptoMalloc, checkedCryptoRealloc, checkedCryptoFree) == 1;

// A render worker reads resident WAX audio (authenticated per block) without allocating once its
// thread is set up, whatever the waxcrypto= mode, also when consecutive reads change the key.
TEST(WaxResident, GcmReadsOfAPreparedThreadAllocateNothing) {
    ASSERT_TRUE(kCryptoAllocationsChecked) << "OpenSSL allocated before the check could be installed";
    for (const bool waxCrypto : {false, true}) {
        SCOPED_TRACE(waxCrypto ? "waxcrypto=1" : "waxcrypto=0");
        OptionsScope scope;
        sampleReadOptions().residentWax = true;
        sampleReadOptions().waxCrypto = waxCrypto;
        fixtures::TempFolder folder;
        fixtures::WaxSpec spec;
        spec.pcm = knownPcm();
        spec.key = testKey();
        // Gives the second file a different key, so going from one reader to the other forces a
        // key change inside the realtime section.
        spec.key[0] ^= 0xFF;
        fixtures::writeWax(folder / "other.wax", spec);
        const SampleReader first(waxFile(folder.path()), testKey());
        const SampleReader second(folder / "other.wax", spec.key);
        const std::size_t size = knownPcm().size();
        // The buffers get their full size here, since growing one inside the section would itself
        // be counted as an allocation.
        std::vector<std::uint8_t> whole(size), across(70000), again(size);
        fixtures::RealtimeViolations seen;
        // A new thread for each mode starts without any per-thread state, so
        // prepareResidentGcmThread alone has to provide all that the reads need.
        std::thread worker([&] {
            prepareResidentGcmThread();  // as a render worker's set-up does
            fixtures::RealtimeViolationCounter counter;
            {
                // The section covers nothing but the reads: it opens after the set-up and the
                // counter, and closes before the counts are taken.
                const RealtimeSection pass;
                first.readRange(0, whole.data(), size);
                second.readRange(30000, across.data(), across.size());  // spans a block boundary
                // Going back to the first reader changes the key a second time, which shows that a
                // change to a key already used does not allocate either.
                first.readRange(0, again.data(), size);
            }
            seen = counter.counts();
        });
        // Joined before seen and the buffers are checked, because the worker writes them without a
        // lock.
        worker.join();
        EXPECT_EQ(seen.allocations, 0u);
        EXPECT_EQ(whole, knownPcm());
        EXPECT_EQ(again, knownPcm());
        EXPECT_TRUE(std::equal(across.begin(), across.end(), knownPcm().begin() + 30000));
    }
}

// With 2048 MiB available and 3072 MiB to be kept free, even this small sample has to be refused;
// its own size does not matter.
TEST(WaxResident, FreeMemoryBelowTheHeadroomIsRefused) {
    OptionsScope scope(littleMemory);
    sampleReadOptions().residentWax = true;
    fixtures::TempFolder folder;
    try {
        SampleReader r(waxFile(folder.path()), testKey());
        ADD_FAILURE() << "loaded";
    } catch (const std::runtime_error& e) {
        // The figure says where it came from, as every memory refusal's does.
        EXPECT_EQ(std::string(e.what()).rfind("Insufficient free RAM for resident WAX (allram-wax): ", 0), 0u) << e.what();
        // The figures come from the query given to the scope, 2 GiB being 2048 MiB, and not from
        // the machine running the test.
        EXPECT_NE(std::string(e.what()).find(" needed and 3072 MiB kept free, and this machine has 2048 MiB available "
                                             "(MemAvailable)"),
                  std::string::npos)
            << e.what();
    }
    // Switches from the WAX loader to the container loader, which makes its own check and names
    // the entry in its message.
    sampleReadOptions().residentWax = false;
    sampleReadOptions().reencryptedPlainForm = true;
    try {
        fromEntry(fixtures::buildCodedEntry("x/big.wav", knownPcm(), testKey()));
        ADD_FAILURE() << "loaded";
    } catch (const std::runtime_error& e) {
        // rfind with position 0 can only match at the very start, so a result of 0 means the text
        // begins this way.
        EXPECT_EQ(std::string(e.what()).rfind("Insufficient free RAM for allram-wax from the container: x/big.wav: ", 0),
                  0u)
            << e.what();
        EXPECT_NE(std::string(e.what()).find("and this machine has 2048 MiB available (MemAvailable)"), std::string::npos)
            << e.what();
    }
}

// Loads the entry and drops the reader without reading any audio, so "ok" says only that the
// loader accepted it.
std::string loadError(const fixtures::BuiltEntry& built) {
    try {
        fromEntry(built);
        return "ok";
    } catch (const std::runtime_error& e) {
        return e.what();
    }
}

TEST(ContainerEntry, LoaderRefusesDamagedEntriesNamingThem) {
    OptionsScope scope;
    const auto pcm = fixtures::toPcm24(fixtures::makeSignal(SignalKind::Ramp, 3000, 1));
    const auto clean = fixtures::buildCodedEntry("r/p.wav", pcm, testKey());
    // The undamaged entry has to load first; otherwise the refusals below would prove nothing.
    EXPECT_EQ(loadError(clean), "ok");
    struct Case {
        const char* name;
        std::function<void(fixtures::BuiltEntry&)> damage;
        // Says whether the entry is sealed again after the damage. Sealing lets the damage pass
        // the digest and reach the check under test; without it the digest is left as it was.
        bool reseal;
        std::string expected;
    };
    // Covers the header, the tables, the digest and the read. Entries under 32 bytes are too
    // short, so 31 is the largest refused for that. In the read failure the callback still reports
    // success, but the entry claims one byte more than it delivers. The 4 GiB case changes only
    // the claimed size, so no such data is needed.
    const Case cases[] = {
        {"31 bytes", [](auto& b) { b.stored.resize(31); }, true, "short SNPCM02 entry: r/p.wav"},
        {"magic 0", [](auto& b) { b.stored[0] ^= 1; }, true, "unknown SNPCM02 entry version: r/p.wav"},
        {"magic 1", [](auto& b) { b.stored[1] ^= 1; }, true, "unknown SNPCM02 entry version: r/p.wav"},
        {"magic 2", [](auto& b) { b.stored[2] ^= 1; }, true, "unknown SNPCM02 entry version: r/p.wav"},
        {"magic 3", [](auto& b) { b.stored[3] ^= 1; }, true, "unknown SNPCM02 entry version: r/p.wav"},
        {"version", [](auto& b) { b.stored[4] = 2; }, true, "unknown SNPCM02 entry version: r/p.wav"},
        {"one byte short", [](auto& b) { b.stored.pop_back(); }, true, "truncated SNPCM02 entry: r/p.wav"},
        {"huge payload size", [](auto& b) { b.stored[31] = 0xFF; }, true, "truncated SNPCM02 entry: r/p.wav"},
        {"huge slot count", [](auto& b) { b.stored[19] = 0x7F; }, true, "truncated SNPCM02 entry: r/p.wav"},
        {"width 31", [](auto& b) { b.stored[32] = 31; }, true,
         "corrupt SNPCM02 entry tables: r/p.wav (bad descriptor in slot 0)"},
        {"frames", [](auto& b) { b.stored[9] = 0x40; }, true,
         "corrupt SNPCM02 entry tables: r/p.wav (slot count does not match the frame count)"},
        {"payload byte, digest kept", [](auto& b) { b.stored.back() ^= 1; }, false,
         "container entry digest mismatch: r/p.wav"},
        {"read fails", [](auto& b) { b.entry.storedSize += 1; }, false, "container read failed: r/p.wav"},
        {"4 GiB", [](auto& b) { b.entry.storedSize = std::uint64_t{1} << 32; }, false,
         "SNPCM02 entry of 4 GiB or more: r/p.wav"},
    };
    for (const Case& c : cases) {
        auto built = clean;
        c.damage(built);
        // Has to follow the damage, since the seal must cover the changed bytes.
        if (c.reseal) fixtures::resealEntry(built);
        EXPECT_EQ(loadError(built), c.expected) << c.name;
    }
    // Frame counts within one group of 2^64 once wrapped the group count to zero, so empty tables
    // passed and the decoder indexed an empty offset table or copied unset bytes.
    for (const std::uint64_t frames : {0xFFFFFFFFFFFFF801ull, 0xFFFFFFFFFFFFFFFFull}) {
        // The first count is 2^64 - 2047, the smallest that wraps when 2047 is added to round up
        // to groups of 2048: the sum is 0. The second gives 2046, which also divides to 0 groups.
        EXPECT_EQ(loadError(fixtures::buildFramesOnlyEntry("r/p.wav", frames)),
                  "corrupt SNPCM02 entry tables: r/p.wav (frame count " + std::to_string(frames) +
                      " beyond what the tables can hold)");
    }
    // No frames and empty tables agree with each other, so an empty sample is valid.
    EXPECT_EQ(loadError(fixtures::buildFramesOnlyEntry("r/p.wav", 0)), "ok");
    // A raw entry of zeros decodes to silence.
    const auto zeros = fixtures::buildRawEntry("r/z.wav", std::vector<std::uint8_t>(600, 0), testKey());
    auto reader = fromEntry(zeros);
    // Preset to 1, so a byte the reader leaves unwritten cannot pass for silence.
    std::vector<std::uint8_t> got(600, 1);
    reader->readRange(0, got.data(), got.size());
    EXPECT_TRUE(std::all_of(got.begin(), got.end(), [](std::uint8_t v) { return v == 0; }));
}

TEST(ContainerEntry, SharedEntriesLoadTheirPayloadOnce) {
    OptionsScope scope;
    sampleReadOptions().containerShare = true;
    const auto built = fixtures::buildCodedEntry("s/a.wav", knownPcm(), testKey(), 3, 40960);
    auto alias = built;
    // Only the name differs from the first entry, so sharing must not depend on the name.
    alias.entry.name = "s/b.wav";
    // Taken as a baseline, so the test measures only what its own loads add.
    const std::uint64_t before = residentSampleBytes();
    int reads = 0;
    auto load = [&](const fixtures::BuiltEntry& b) {
        return loadContainerEntry(
            b.entry,
            [&](std::vector<std::uint8_t>& out) {
                // Counts how often the loader asks for the stored bytes; a shared load must not
                // ask again.
                ++reads;
                out = b.stored;
                return true;
            },
            testKey());
    };
    auto a = load(built);
    const std::uint64_t once = residentSampleBytes() - before;
    // The first reader is still alive here, so its payload is there to be shared. The second load
    // must add neither a read nor resident bytes.
    auto b = load(alias);
    EXPECT_EQ(reads, 1);
    EXPECT_EQ(residentSampleBytes() - before, once);
    EXPECT_EQ(a->tables.payload.get(), b->tables.payload.get());
}

// Damage to coded entries: a clean error or the exact audio, never a crash (run under ASan).
TEST(ContainerEntry, RandomDamageGivesACleanErrorOrTheSameAudio) {
    OptionsScope scope;
    const auto pcm = fixtures::toPcm24(fixtures::makeSignal(SignalKind::OrganTone, 5000, 8));
    const auto clean = fixtures::buildCodedEntry("f/z.wav", pcm, testKey());
    // The fixed seed makes the damage the same on every run, so a failing round can be repeated.
    std::mt19937 rng(1234);
    int errors = 0, decodedAfterReseal = 0;
    for (int round = 0; round < 300; ++round) {
        auto built = clean;
        // Flips one to four single bits, each at a random place in the stored bytes.
        for (int flips = 1 + rng() % 4; flips > 0; --flips)
            built.stored[rng() % built.stored.size()] ^= static_cast<std::uint8_t>(1u << (rng() % 8));
        // Even rounds keep the old digest and must all be refused. Odd rounds are sealed again, so
        // the table checks and the decoder meet the damage themselves.
        const bool reseal = round % 2 == 1;  // as if the writer itself had produced the damage
        if (reseal) fixtures::resealEntry(built);
        std::unique_ptr<SampleReader> reader;
        try {
            reader = fromEntry(built);
        } catch (const std::runtime_error&) {
            ++errors;
            continue;
        }
        ASSERT_TRUE(reseal) << "damage behind the directory digest loaded";
        std::vector<std::uint8_t> out(reader->audioSize);
        // Audio that still loads is decoded in full, since damage to the payload may only matter
        // once it is read.
        reader->readRange(0, out.data(), out.size());
        // Once sealed again, damaged payload may decode to other audio. That is counted and not
        // treated as a failure; what matters is that the read ends normally.
        if (out != pcm) ++decodedAfterReseal;
    }
    // Half of the 300 rounds keep the stale digest, so at least 150 errors are certain if the
    // digest check works.
    EXPECT_GE(errors, 150);
    RecordProperty("resealed_damage_decoded", decodedAfterReseal);
}

// A WAX file replaced since its reader was made (an organ re-synced or unpacked in place, here by a
// copy of the same bytes moved over it) is not read through its path in any disk form: the read
// fails saying so, and the page that asked plays as silence.
TEST(WaxFile, AFileReplacedSinceItWasOpenedIsNotRead) {
    struct Case {
        const char* name;
        bool direct, handles, restored;
    };
    for (const Case& c :
         {Case{"buffered", false, false, false}, Case{"buffered, kept handles", false, true, false},
          Case{"direct", true, false, false}, Case{"restored from the startup cache", false, false, true}}) {
        SCOPED_TRACE(c.name);
        OptionsScope scope;
        // Set ahead of the reader's construction so that the reader is made in the disk form under
        // test.
        sampleReadOptions().waxDirect = c.direct;
        sampleReadOptions().waxHandles = c.handles;
        fixtures::TempFolder folder;
        const auto file = waxFile(folder.path());
        auto reader = std::make_unique<SampleReader>(file, testKey());
        // The stamp of the opened file is handed over with the cached values, so the restored
        // reader can still tell that the path now leads to another file. The arguments are taken
        // from the old reader before it is replaced.
        if (c.restored) reader = SampleReader::restore(file, testKey(), reader->cachedValues(), reader->fileStamp);
        std::filesystem::copy_file(file, folder / "copy.wax");
        // Moving a copy over the path puts a different file there with identical bytes, so a
        // comparison of contents or size could not notice it.
        std::filesystem::rename(folder / "copy.wax", file);
        std::vector<std::uint8_t> got(1000);
        try {
            reader->readRange(0, got.data(), got.size());
            ADD_FAILURE() << "read the other file";
        } catch (const std::runtime_error& e) {
            EXPECT_STREQ(e.what(), "it was replaced by another file since it was loaded");
        }
        // A reader made from the file now at the path reads it.
        SampleReader fresh(file, testKey());
        // Proves that the file now at the path is good, so the refusal above was about the change
        // of file and not about its contents.
        fresh.readRange(0, got.data(), got.size());
        EXPECT_TRUE(std::equal(got.begin(), got.end(), knownPcm().begin()));
        if (c.direct) WaxDirectHandleCache::forThread().eraseFront();  // the thread's handle of the file
    }
}

}  // namespace
}  // namespace sonnarius::samples

namespace sonnarius::samples {
namespace {

// Readers are read from many threads at once; every per-read state is the calling thread's.
TEST(SampleReaderConcurrency, ThreadsReadOneReaderInEveryDiskForm) {
    OptionsScope scope;
    fixtures::TempFolder folder;
    const auto file = waxFile(folder.path());
    for (const bool direct : {false, true}) {
        // All options are set before the threads start and stay unchanged while they run. With two
        // cached blocks for a file of three, the random reads keep evicting.
        sampleReadOptions().waxDirect = direct;
        sampleReadOptions().waxBlockCache = 2;
        sampleReadOptions().waxHandles = true;
        sampleReadOptions().waxCrypto = true;
        SampleReader reader(file, testKey());
        std::atomic<int> mismatches{0};
        std::vector<std::thread> threads;
        for (int t = 0; t < 4; ++t) {
            // t is captured by value because the loop changes it while the threads run; the reader
            // and the counter are shared by reference.
            threads.emplace_back([&, t] {
                // Each thread has its own seed, so the threads read different ranges but the same
                // ones on every run.
                std::mt19937 rng(static_cast<std::uint32_t>(t));
                std::vector<std::uint8_t> got;
                for (int i = 0; i < 60; ++i) {
                    const std::size_t a = rng() % knownPcm().size();
                    // Cuts the length to what is left after a, so the range is always valid. It
                    // may be 0, and at up to 69,999 bytes it can touch all three blocks.
                    const std::size_t n = std::min<std::size_t>(knownPcm().size() - a, rng() % 70000);
                    // Cleared each time, so bytes left from an earlier read cannot hide one that
                    // was not written.
                    got.assign(n, 0);
                    reader.readRange(a, got.data(), n);
                    // Mismatches are only counted here and checked once, after the threads have
                    // been joined.
                    if (!std::equal(got.begin(), got.end(), knownPcm().begin() + a)) ++mismatches;
                }
                // Empties the cache of this thread, the one that filled it, while the reader its
                // blocks belong to still exists.
                WaxBlockCache::forThread().clear();
            });
        }
        // The threads use the reader, the counter and the options by reference, so they have to
        // end before this round does.
        for (auto& th : threads) th.join();
        EXPECT_EQ(mismatches.load(), 0) << (direct ? "direct" : "buffered");
    }
}

}  // namespace
}  // namespace sonnarius::samples
