/*
 * Builds small encrypted sample containers with ContainerWriter, then checks what the reading code
 * accepts, which bytes it returns and which error text it gives. Tests of ContainerFile go from a
 * written file through open() to an entry and its reads; openUnbuffered() comes after open() and
 * before the unbuffered reads. Registry tests mount a container over a base folder and then ask by
 * path, so a disk file and a container entry can compete for one name. The read options, read
 * counters and registry are shared by the whole process, which is why tests reset the options and
 * compare counter differences rather than totals.
 */
#include <gtest/gtest.h>
#include <linux/magic.h>
#include <sys/vfs.h>

#include <functional>
#include <limits>
#include <stdexcept>

#include "common/aes_ctr.h"
#include "common/quality_table.h"
#include "player/base/file_contents.h"
#include "player/samples/container_file.h"
#include "player/samples/container_registry.h"
#include "player/samples/riff_wave.h"
#include "player/samples/sample_key.h"
#include "player/samples/sample_read_options.h"
#include "tests/support/common/container_writer.h"
#include "tests/support/common/temp_folder.h"
#include "tests/support/common/waiting_fifo.h"
#include "tests/support/common/wav_builder.h"
#include "tests/support/samples/scoped_sample_reading.h"

using namespace sonnarius::base;

using namespace sonnarius;
using namespace sonnarius::samples;
using fixtures::ContainerWriter;
using fixtures::FooterSlotSpec;

namespace {

// A failed statfs gives 0, which is not EXT4_SUPER_MAGIC, so a caller that tests for ext4 skips
// its check instead of failing.
long fileSystemType(const std::filesystem::path& path) {
    struct statfs fs {};
    return ::statfs(path.c_str(), &fs) == 0 ? static_cast<long>(fs.f_type) : 0;
}

// Containers here are written with this key and opened with it by default. Other seeds of
// testSampleKey give the keys that do not match.
const fixtures::SampleKey kKey = fixtures::testSampleKey(1);

// Two plain entries and one footer slot. The table below depends on the number two: an entry count
// of 3 or 0 is wrong for this directory, and entries()[1] is logic.json.
ContainerWriter smallContainer() {
    ContainerWriter w(kKey);
    w.plainFile("organ.json", "{\"name\":\"test\"}");
    w.plainFile("logic.json", "{}");
    return w;
}

// What an open led to, copied out of the ContainerFile so that a row can be compared after the
// file and its folder are gone.
struct Opened {
    std::string error;
    std::uint64_t generation = 0;
    std::size_t slotOffset = 0;
};

// Writes the container into a folder of its own, opens it and returns plain values. The folder is
// declared before the ContainerFile, so the file object is destroyed first and the folder after
// it. A null key is passed on as it is and opens without authentication.
Opened openWith(const ContainerWriter& w, const std::uint8_t* key = kKey.data()) {
    fixtures::TempFolder tmp;
    w.write(tmp / "c.snorg");
    samples::ContainerFile f;
    Opened o;
    o.error = f.open(tmp / "c.snorg", key);
    o.generation = f.slot().generation;
    o.slotOffset = f.slotOffset();
    return o;
}

}  // namespace

// Two kinds of failure must stay apart. A slot that is malformed or whose digest, CRC or bounds do
// not fit is skipped and the next one is tried. A slot that fits but fails authentication ends the
// open, though an older good slot is there; otherwise a wrong key would look like a damaged slot.
TEST(ContainerOpen, SlotSelectionTable) {
    const std::string auth = "directory authentication failed (wrong key or tampered)";
    const std::string noSlot = "no valid footer slot";
    auto two = [](FooterSlotSpec newer) {
        // The newer slot (generation 2, at 512) and a good older one (generation 1, at 1024).
        ContainerWriter w = smallContainer();
        // The spec is taken by value, so setting the generation here leaves the captured spec
        // unchanged and each spec below needs to set nothing but its own fault.
        newer.generation = 2;
        w.slots() = {newer, FooterSlotSpec{}};
        return w;
    };
    // Each spec spoils one property of an otherwise good slot. Fields left unset are worked out by
    // the writer, so a row fails for the reason its name gives.
    FooterSlotSpec badDigest, badCrc, badMagic, badMac, pastEnd, overflow, countPlusOne, wrongKey;
    badDigest.digest = std::array<std::uint8_t, 32>{};
    badCrc.crc = 0x12345678u;
    badMagic.magic = std::array<std::uint8_t, 4>{'S', 'N', 'F', 'X'};
    badMac.mac = std::array<std::uint8_t, 32>{};
    pastEnd.directoryOffset = 1u << 30;
    // The size is chosen so that offset + size wraps: 4096 + (2^64 - 101) comes out as 3995, which
    // lies inside a small file. A bounds check that simply adds the two would accept this slot.
    overflow.directoryOffset = 4096;
    overflow.directorySize = std::numeric_limits<std::uint64_t>::max() - 100;
    // The directory holds two records, so a count of 3 asks for one more than its bytes contain.
    countPlusOne.entryCount = 3;
    // The slot is well formed but its code is made with another key. For the reader this is the
    // same as being opened with the wrong key, hence the same text as for badMac.
    wrongKey.macKey = fixtures::testSampleKey(2);

    // The container is made by a function so that it is built when its row runs. The two numbers
    // in `expected` are compared just in rows whose error text is empty.
    struct Case {
        const char* what;
        std::function<ContainerWriter()> make;
        Opened expected;
    };
    // With two slots the first is written at 512 and the second at 1024 unless `at` says
    // otherwise; the single slot of smallContainer() is at 1024.
    const std::vector<Case> cases = {
        {"launcher layout: 512 zero, generation 1 at 1024", [] { return smallContainer(); }, {"", 1, 1024}},
        {"newer slot wins", [&] { return two(FooterSlotSpec{}); }, {"", 2, 512}},
        {"newer at 1024 wins over older at 512",
         [] {
             // The order in the file does not decide: generation 3 at 1024 must beat generation 2
             // at 512. A reader that took the first valid slot would pass the row before this one
             // and fail here.
             ContainerWriter w = smallContainer();
             FooterSlotSpec a, b;
             a.generation = 2;
             b.generation = 3;
             w.slots() = {a, b};
             return w;
         },
         {"", 3, 1024}},
        {"newer digest wrong: older used", [&] { return two(badDigest); }, {"", 1, 1024}},
        {"newer CRC wrong: older used", [&] { return two(badCrc); }, {"", 1, 1024}},
        {"newer magic wrong: older used", [&] { return two(badMagic); }, {"", 1, 1024}},
        {"newer directory past the end: older used", [&] { return two(pastEnd); }, {"", 1, 1024}},
        {"newer directory size wraps: older used", [&] { return two(overflow); }, {"", 1, 1024}},
        {"newer entry count wrong: older used", [&] { return two(countPlusOne); }, {"", 1, 1024}},
        {"newer authentication wrong: stop", [&] { return two(badMac); }, {auth, 0, 0}},
        {"other key: stop", [&] { return two(wrongKey); }, {auth, 0, 0}},
        {"both CRCs wrong",
         [&] {
             // Slot 0 already has the wrong CRC from badCrc. Spoiling slot 1 as well leaves
             // nothing to fall back to, so the result is the missing-slot text and not an
             // authentication error.
             ContainerWriter w = two(badCrc);
             w.slots()[1].crc = 1u;
             return w;
         },
         {noSlot, 0, 0}},
        {"no slot at all",
         [] {
             ContainerWriter w = smallContainer();
             w.slots().clear();
             return w;
         },
         {noSlot, 0, 0}},
        {"one byte after the records",
         [] {
             ContainerWriter w = smallContainer();
             // The count still matches the two records, but a byte remains after them. Directory
             // bytes have to be used up exactly, so the slot is refused.
             w.directoryTail() = {0};
             return w;
         },
         {noSlot, 0, 0}},
        {"count 0 needs an empty directory",
         [] {
             ContainerWriter w = smallContainer();
             // A count of 0 over a directory that holds records is the reverse of the row above:
             // the bytes are left over because no record claims them. The next row shows that 0 is
             // fine when the directory is empty.
             w.slots()[0].entryCount = 0;
             return w;
         },
         {noSlot, 0, 0}},
        {"empty directory", [] { return ContainerWriter(kKey); }, {"", 1, 1024}},
        {"end field and format version are not read",
         [] {
             ContainerWriter w = smallContainer();
             w.slots()[0].end = 3;
             w.version() = 77;
             return w;
         },
         {"", 1, 1024}},
        {"equal generations: 512 first",
         [] {
             // Slots are listed with 1024 first so that the order of writing cannot explain the
             // result. This row shows that a failed slot gives way to another of the same
             // generation; the next row, with both good, shows that 512 is preferred.
             ContainerWriter w = smallContainer();
             FooterSlotSpec a, b;
             a.generation = b.generation = 4;
             a.at = 1024;
             b.at = 512;
             b.entryCount = 3;  // the 512 slot fails to parse: the 1024 slot is used after it
             w.slots() = {a, b};
             return w;
         },
         {"", 4, 1024}},
        {"equal generations, both good",
         [] {
             ContainerWriter w = smallContainer();
             FooterSlotSpec a, b;
             a.generation = b.generation = 4;
             a.at = 1024;
             b.at = 512;
             w.slots() = {a, b};
             return w;
         },
         {"", 4, 512}},
        {"container magic",
         [] {
             ContainerWriter w = smallContainer();
             // The magic is eight bytes, "SNORG01" and a zero byte. Changing index 7 shows that
             // the final zero is compared too.
             w.magic()[7] = '1';
             return w;
         },
         {"not a SNORG01 container", 0, 0}},
        {"record past the end of the file",
         [] {
             ContainerWriter w = smallContainer();
             // The directory itself is intact and authenticated here, so the slot is chosen and
             // the fault is found in the entry. The error then names the entry, and no older slot
             // is tried.
             w.entries()[1].storedSize = 1u << 20;
             return w;
         },
         {"container entry outside the file: logic.json", 0, 0}},
        {"record offset + size wraps",
         [] {
             ContainerWriter w = smallContainer();
             // (2^64 - 3) + 16 wraps to 13, which would look like a record near the start of the
             // file. The check must not rely on the plain sum.
             w.entries()[0].offset = std::numeric_limits<std::uint64_t>::max() - 2;
             w.entries()[0].storedSize = 16;
             return w;
         },
         {"container entry outside the file: organ.json", 0, 0}},
    };
    // `what` is printed with each failure because the rows share the same expectation lines.
    for (const auto& c : cases) {
        const Opened o = openWith(c.make());
        EXPECT_EQ(o.error, c.expected.error) << c.what;
        if (c.expected.error.empty()) {
            EXPECT_EQ(o.generation, c.expected.generation) << c.what;
            EXPECT_EQ(o.slotOffset, c.expected.slotOffset) << c.what;
        }
    }
}

// Errors that come before a slot is looked at, followed by the open without a key. One
// ContainerFile serves the three failing opens, so a failed open must leave it fit for another
// try.
TEST(ContainerOpen, FileErrorsAndKeylessOpen) {
    fixtures::TempFolder tmp;
    samples::ContainerFile f;
    EXPECT_EQ(f.open(tmp / "missing.snorg", kKey.data()), "cannot open container " + (tmp / "missing.snorg").string() +
                                                              ": system error 2 (No such file or directory)");
    // A container in a FIFO's place is refused by name, never waited on.
    fixtures::WaitingFifo fifo(tmp / "fifo.snorg");
    EXPECT_EQ(f.open(fifo.path(), kKey.data()),
              "cannot open container " + fifo.path().string() + ": not a regular file (a FIFO)");
    EXPECT_FALSE(fifo.readerWaited());
    // 8 + 4000 = 4008 bytes: the magic is right but the file ends before 4096. The explicit length
    // 8 keeps the zero byte that a plain C string would drop.
    fixtures::writeWholeFile(tmp / "short.snorg", std::string("SNORG01\0", 8) + std::string(4000, '\0'));
    EXPECT_EQ(f.open(tmp / "short.snorg", kKey.data()), "short header");
    // Without a key the authentication code is not checked.
    ContainerWriter w = smallContainer();
    // The same container opened with kKey would stop with the authentication error; the null key
    // is what lets it open.
    w.slots()[0].macKey = fixtures::testSampleKey(9);
    EXPECT_EQ(openWith(w, nullptr).error, "");
}

// Names are matched without regard to case or slash direction, while the bytes come from the
// offset in the directory. Records start at multiples of 4096, which is why the second one is at
// 8192 although organ.json has only 15 bytes.
TEST(ContainerOpen, DirectoryAndEntryReads) {
    fixtures::TempFolder tmp;
    ContainerWriter w = smallContainer();
    fixtures::ContainerEntrySpec same;
    // Stored with a backslash and capitals on purpose, so that the lookup of "copy/organ.json"
    // below succeeds only through normalised names.
    same.name = "Copy\\Organ.JSON";
    same.kind = kEntryPlainFile;
    same.sameBytesAs = 0;  // two names, one stored copy
    w.entry(same);
    w.write(tmp / "c.snorg");
    samples::ContainerFile f;
    ASSERT_EQ(f.open(tmp / "c.snorg", kKey.data()), "");
    ASSERT_EQ(f.entries().size(), 3u);
    EXPECT_EQ(f.entries()[0].offset, 4096u);
    EXPECT_EQ(f.entries()[1].offset, 8192u);
    EXPECT_EQ(f.entries()[2].offset, 4096u);
    EXPECT_EQ(f.containerId()[0], 0xC0);
    const ContainerEntry* e = f.findEntry("copy/organ.json");
    ASSERT_NE(e, nullptr);
    std::vector<std::uint8_t> bytes;
    ASSERT_TRUE(f.readEntry(*e, bytes));
    EXPECT_EQ(std::string(bytes.begin(), bytes.end()), "{\"name\":\"test\"}");
    std::uint8_t part[4];
    ASSERT_TRUE(f.readEntryRange(*e, 2, part, 4));
    EXPECT_EQ(std::string(part, part + 4), "name");
    // A range that runs past the entry is refused whole, not shortened: 14 + 2 = 16 is beyond the
    // 15 bytes. An empty range exactly at the end, 15 + 0, is still inside.
    EXPECT_FALSE(f.readEntryRange(*e, bytes.size() - 1, part, 2));
    EXPECT_TRUE(f.readEntryRange(*e, bytes.size(), part, 0));
}

// Container reads use the calling thread's own handle unless streamsharedhandle=1 asks for the
// shared one; both give the same bytes, only the per-thread path counts its reads.
TEST(ContainerReads, SharedHandleOptionBypassesPerThreadHandles) {
    fixtures::TempFolder tmp;
    smallContainer().write(tmp / "c.snorg");
    samples::ContainerFile f;
    ASSERT_EQ(f.open(tmp / "c.snorg", kKey.data()), "");
    const ContainerEntry* e = f.findEntry("organ.json");
    ASSERT_NE(e, nullptr);
    for (const bool shared : {false, true}) {
        SampleReadOptions& o = sampleReadOptions();
        // Each pass starts from the defaults, so the first one does not depend on options an
        // earlier test set.
        resetOptions(sampleReadOptionTable(), o);
        if (shared) {
            ASSERT_TRUE(applySampleReadOption("streamsharedhandle=1", o));
        }
        // The counter goes on counting through the whole run, so the value before the read is
        // subtracted. A difference of 0 in the shared pass proves that the per-thread path was not
        // taken.
        const std::uint64_t before = containerReadCounters().reads.load();
        std::uint8_t part[4];
        ASSERT_TRUE(f.readEntryRange(*e, 2, part, 4));
        EXPECT_EQ(std::string(part, part + 4), "name");
        EXPECT_EQ(containerReadCounters().reads.load() - before, shared ? 0u : 1u) << shared;
    }
    // Puts the defaults back, since the last pass left the shared handle switched on for whatever
    // test runs next.
    resetOptions(sampleReadOptionTable(), sampleReadOptions());
}

// Direct reads work in aligned blocks, while callers ask for arbitrary ranges. The unbuffered path
// must therefore cut the wanted bytes out of larger blocks, and the buffered path and the source
// string both serve as the reference.
TEST(ContainerReads, UnbufferedEqualsBufferedAtUnalignedOffsets) {
    fixtures::TempFolder tmp;  // the system temporary folder: a real disk file system here
    std::string big(3 * 4096 + 777, '\0');
    // i * 31 alone repeats after 256 bytes, so each 4096-byte page would look alike. Adding i /
    // 4096 shifts the pattern from page to page, and a read from the wrong page shows up.
    for (std::size_t i = 0; i < big.size(); ++i) big[i] = static_cast<char>(i * 31 + i / 4096);
    ContainerWriter w = smallContainer();
    w.plainFile("big.bin", big);
    w.write(tmp / "c.snorg");
    samples::ContainerFile f;
    ASSERT_EQ(f.open(tmp / "c.snorg", kKey.data()), "");
    ASSERT_TRUE(f.openUnbuffered(tmp / "c.snorg"));
    // Direct access is required just on ext4. Elsewhere the file system may refuse it, and the
    // comparisons below must hold either way.
    if (fileSystemType(tmp.path()) == EXT4_SUPER_MAGIC) {
        EXPECT_TRUE(f.unbufferedIsDirect());
    }
    const ContainerEntry* e = f.findEntry("big.bin");
    ASSERT_NE(e, nullptr);
    const std::uint64_t size = e->storedSize;
    const std::uint64_t before = samples::containerReadCounters().unbufferedReads.load();
    // The entry has 13065 bytes. The ranges cover a single byte, a range that ends at a page edge
    // (1 + 4095), one that crosses it (4095 + 2), several pages, the last byte, the whole entry,
    // one aligned page and an empty range.
    const std::pair<std::uint64_t, std::uint64_t> ranges[] = {{0, 1},        {1, 4095}, {4095, 2},    {100, 10000},
                                                              {size - 1, 1}, {0, size}, {4096, 4096}, {5000, 0}};
    for (const auto& [offset, length] : ranges) {
        // The different fills make a byte that neither read wrote show as a mismatch. The extra
        // element gives the empty range a buffer too; it is set to 0 in both before the
        // comparison, because its fills differ.
        std::vector<std::uint8_t> a(length + 1, 0xAA), b(length + 1, 0x55);
        ASSERT_TRUE(f.readEntryRange(*e, offset, a.data(), length)) << offset;
        ASSERT_TRUE(f.readEntryRangeUnbuffered(*e, offset, b.data(), length)) << offset;
        a.back() = b.back() = 0;
        EXPECT_EQ(a, b) << offset << "+" << length;
        EXPECT_EQ(std::string(a.begin(), a.end() - 1), big.substr(offset, length));
    }
    // One count for each of the eight ranges, the empty one included. The refused read below comes
    // after this check so that it cannot affect the number.
    EXPECT_EQ(samples::containerReadCounters().unbufferedReads.load() - before, std::size(ranges));
    std::uint8_t one = 0;
    EXPECT_FALSE(f.readEntryRangeUnbuffered(*e, size, &one, 1));
}

// A container replaced while it plays (another of the same size moved over it) is never read
// through its path: the per-thread and unbuffered handles refuse the other file and every read
// goes on through the handle the mount opened, which still reads the mounted file.
TEST(ContainerReads, AContainerReplacedSinceItWasMountedIsReadThroughTheMountsHandle) {
    fixtures::TempFolder tmp;
    smallContainer().write(tmp / "c.snorg");
    samples::ContainerFile f;
    ASSERT_EQ(f.open(tmp / "c.snorg", kKey.data()), "");
    const ContainerEntry* e = f.findEntry("organ.json");
    ASSERT_NE(e, nullptr);
    std::string other = fixtures::readWholeFile(tmp / "c.snorg");
    // XOR with 0x5A changes each byte and keeps the length, so a read that reached the new file
    // could not return the expected text, and the size alone would not give the exchange away.
    for (char& c : other) c = static_cast<char>(c ^ 0x5A);
    fixtures::writeWholeFile(tmp / "other.snorg", other);
    // The rename puts another file at the path, while a descriptor that is already open keeps the
    // old one alive. The path and the mount's handle now lead to different files.
    std::filesystem::rename(tmp / "other.snorg", tmp / "c.snorg");
    EXPECT_FALSE(f.openUnbuffered(tmp / "c.snorg"));
    SampleReadOptions& o = sampleReadOptions();
    resetOptions(sampleReadOptionTable(), o);
    // The defaults were just restored, so the shared-handle option is off and these nulls come
    // from the changed file, not from an option that bypasses the thread's handle.
    EXPECT_EQ(f.threadHandle(false), nullptr);
    EXPECT_EQ(f.threadHandle(true), nullptr);
    std::uint8_t out[6] = {};
    ASSERT_TRUE(f.readEntryRange(*e, 3, out, 6));
    EXPECT_EQ(std::string(out, out + 6), "ame\":\"");
    // Cleared so that the second check cannot pass on the bytes the first read left behind.
    std::fill(std::begin(out), std::end(out), 0);
    ASSERT_TRUE(f.readEntryRangeUnbuffered(*e, 3, out, 6));
    EXPECT_EQ(std::string(out, out + 6), "ame\":\"");
}

// openUnbuffered() still reports success when direct access is refused; unbufferedIsDirect() is
// what tells the two cases apart. Callers can then use the same read call in both.
TEST(ContainerReads, FallsBackToBufferedWhereDirectIoIsRefused) {
    fixtures::TempFolder tmp;
    smallContainer().write(tmp / "c.snorg");
    samples::SampleReadingSetup refusing;
    refusing.directIo = platform::DirectIo::refused;
    // Has to be in place before the container is opened, and lasts to the end of the test so that
    // the per-thread handle meets the same refusal.
    fixtures::ScopedSampleReading reading(refusing);
    samples::ContainerFile f;
    ASSERT_EQ(f.open(tmp / "c.snorg", kKey.data()), "");
    ASSERT_TRUE(f.openUnbuffered(tmp / "c.snorg"));
    EXPECT_FALSE(f.unbufferedIsDirect());
    const ContainerEntry* e = f.findEntry("organ.json");
    std::uint8_t out[6] = {};
    EXPECT_TRUE(f.readEntryRangeUnbuffered(*e, 3, out, 6));  // per-thread handle falls back too
    EXPECT_EQ(std::string(out, out + 6), "ame\":\"");
}

// Covers how a path becomes a key, which folders the container implies, and how the answers change
// once nothing is mounted. The folder a/x on disk and the samples under a/b are kept apart so that
// each source can be recognised in the answers.
TEST(ContainerRegistry, PathKeysPrefixesAndExistence) {
    fixtures::TempFolder tmp;
    const auto base = tmp / "organ";
    std::filesystem::create_directories(base / "a" / "x");  // on disk only
    const auto wav = fixtures::WavBuilder().fmt(1, 2, 48000, 24).pcm24({1, 2}).metadata();
    ContainerWriter w(kKey);
    w.rawSample("a/b/c.wav", fixtures::pcm24Bytes({1, 2}), wav, {});
    w.rawSample("Ranks/Principal 8/Main/036.WAV", fixtures::pcm24Bytes({1, 2}), wav, {});
    w.plainFile("organ.json", "{}");
    w.plainFile("Dup/X.json", "first");
    w.plainFile("dup\\x.JSON", "second");
    w.write(tmp / "c.snorg");
    ASSERT_EQ(samples::mountContainer(tmp / "c.snorg", kKey.data(), base), "");

    struct KeyCase {
        std::filesystem::path path;
        std::string key;
    };
    const std::string b = base.string();
    // An empty key means the path is not under the mount. "x/.." is resolved from the text alone,
    // as the base has no folder x. "organ2" begins with the same letters as the base but is
    // another folder, so the comparison has to respect whole path components.
    const std::vector<KeyCase> keys = {
        {b + "/a/b/c.wav", "a/b/c.wav"},
        {b + "/Ranks\\Principal 8\\Main/036.wav", "ranks/principal 8/main/036.wav"},
        {b + "/x/../a/./b/c.wav", "a/b/c.wav"},
        {b + "/a/b/", "a/b"},
        {b + "/../organ/a", "a"},
        {b + "/../organ2/a", ""},
        {tmp / "elsewhere.wav", ""},
        {"relative/a.wav", ""},
    };
    for (const auto& k : keys) EXPECT_EQ(samples::containerKeyForPath(k.path), k.key) << k.path;

    // Under the mount the key is relative to the base; elsewhere it is the full path, lower-cased
    // and with forward slashes. Sample keys therefore exist for files outside the container as
    // well.
    EXPECT_EQ(samples::sampleKeyForPath(b + "/Ranks/Principal 8/Main/036.wav"), "ranks/principal 8/main/036.wav");
    EXPECT_EQ(samples::sampleKeyForPath("/Other\\Place/A.wav"), "/other/place/a.wav");
    EXPECT_NE(samples::findContainerEntry(b + "/RANKS/principal 8/main/036.wav"), nullptr);
    EXPECT_EQ(samples::findContainerEntry(tmp / "a/b/c.wav"), nullptr);
    ASSERT_NE(samples::findContainerEntry(b + "/dup/x.json"), nullptr);
    EXPECT_EQ(samples::findContainerEntry(b + "/dup/x.json")->name, "dup\\x.JSON");  // the later twin wins

    const auto& prefixes = samples::containerRegistry().prefixes;
    // Each folder on the way to a raw sample is entered, up to the empty string for the base
    // itself. "dup" is absent because it holds plain files alone.
    EXPECT_EQ(prefixes,
              (std::set<std::string>{"", "a", "a/b", "ranks", "ranks/principal 8", "ranks/principal 8/main"}));
    struct Exists {
        std::string relative;
        bool exists, directory;
    };
    const std::vector<Exists> exists = {
        {"a/b", true, true},        {"a", true, true},
        {"a/x", false, false},  // on disk, not in the container
        {"a/b/c.wav", true, false}, {"organ.json", true, false},
        {"dup", false, false},  // plain files make no directories
    };
    for (const auto& e : exists) {
        EXPECT_EQ(samples::mountedPathExists(base / e.relative), e.exists) << e.relative;
        EXPECT_EQ(samples::mountedIsDirectory(base / e.relative), e.directory) << e.relative;
    }

    // Clearing this flag is enough to send the questions back to the disk. The answers for a/x and
    // a/b swap: the first is a real folder, the second exists in the container only.
    samples::containerRegistry().mounted.store(false);
    EXPECT_TRUE(samples::mountedPathExists(base / "a" / "x"));
    EXPECT_TRUE(samples::mountedIsDirectory(base / "a" / "x"));
    EXPECT_FALSE(samples::mountedPathExists(base / "a" / "b"));
    EXPECT_EQ(samples::findContainerEntry(b + "/a/b/c.wav"), nullptr);
    EXPECT_EQ(samples::sampleKeyForPath(b + "/A.wav"), sonnarius::normalizeContainerName(b + "/A.wav"));
}

// The container is opened before anything is published, so a failed open must leave the flag down
// and its names unknown to lookups.
TEST(ContainerRegistry, MountErrorsLeaveNothingMounted) {
    fixtures::TempFolder tmp;
    smallContainer().write(tmp / "c.snorg");
    const auto zero = std::array<std::uint8_t, 32>{};
    EXPECT_EQ(samples::mountContainer(tmp / "c.snorg", zero.data(), tmp.path()),
              "directory authentication failed (wrong key or tampered)");
    EXPECT_FALSE(samples::containerRegistry().mounted.load());
    EXPECT_EQ(samples::findContainerEntry(tmp / "organ.json"), nullptr);
}

TEST(ContainerRegistry, HookServesPlainFilesOnly) {
    fixtures::TempFolder tmp;
    const auto wav = fixtures::WavBuilder().fmt(1, 2, 48000, 24).pcm24({1, 2}).metadata();
    ContainerWriter w(kKey);
    w.plainFile("organ.json", "{\"from\":\"container\"}");
    w.plainFile("bom.json", "\xEF\xBB\xBF{}");
    // Six bytes: the mark FF FE and two 16-bit characters. The length is given because the text
    // contains zero bytes.
    w.plainFile("utf16.json", std::string("\xFF\xFE{\0}\0", 6));
    w.rawSample("sample.json", fixtures::pcm24Bytes({1, 2}), wav, {});
    fixtures::ContainerEntrySpec damaged;
    damaged.name = "damaged.json";
    damaged.stored = {'{', '}'};
    // The digest does not match the two stored bytes, which are valid JSON in themselves, so the
    // refusal can come from the digest check alone.
    damaged.digest = std::array<std::uint8_t, 32>{};
    w.entry(damaged);
    w.write(tmp / "c.snorg");
    fixtures::writeWholeFile(tmp / "sample.json", "disk sample");
    // These disk copies have texts of their own, so each read below shows which source answered.
    fixtures::writeWholeFile(tmp / "damaged.json", "disk copy");
    fixtures::writeWholeFile(tmp / "other.json", "disk other");
    ASSERT_EQ(samples::mountContainer(tmp / "c.snorg", kKey.data(), tmp.path()), "");
    samples::installContainerFileHook();

    EXPECT_EQ(readDocument(tmp / "organ.json"), "{\"from\":\"container\"}");
    EXPECT_EQ(readDocument(tmp / "sample.json"), "disk sample");  // kind 1 is not a document
    EXPECT_EQ(readDocument(tmp / "other.json"), "disk other");
    // The container's copy is read by the rule the disk's is.
    EXPECT_EQ(readDocument(tmp / "bom.json"), "{}");
    try {
        readDocument(tmp / "utf16.json");
        ADD_FAILURE() << "read";
    } catch (const DocumentRefused& e) {
        EXPECT_EQ(e.what(), (tmp / "utf16.json").string() + " begins with a UTF-16LE byte-order mark: documents are read as UTF-8");
    }
    // With a null output the call still answers whether the container has a plain file at that
    // path; a raw sample counts as no.
    EXPECT_TRUE(samples::readContainerPlainFile(tmp / "organ.json", nullptr));
    EXPECT_FALSE(samples::readContainerPlainFile(tmp / "sample.json", nullptr));
    std::string out;
    EXPECT_TRUE(readFileViaHook(tmp / "organ.json", out));
    // False means the hook has nothing for this path and the reader goes on to the disk, as the
    // read of other.json above shows. A damaged entry throws instead, so it cannot be mistaken for
    // an absent one.
    EXPECT_FALSE(readFileViaHook(tmp / "other.json", out));
    try {
        readDocument(tmp / "damaged.json");
        FAIL() << "a damaged document must not fall back to the disk";
    } catch (const std::runtime_error& e) {
        EXPECT_STREQ(e.what(), "container file damaged (digest mismatch): damaged.json");
    }
}

// Follows a sample from writing to use: readEntry() returns the stored bytes, the caller decrypts
// them with the entry's nonce, and the metadata in `extra` is parsed without decryption.
TEST(ContainerRegistry, RawSampleEntryDecryptsWithItsNonce) {
    fixtures::TempFolder tmp;
    // Eight values in two channels make the 4 frames set below. They include both ends of the
    // 24-bit range and take 24 bytes, more than one 16-byte AES block, so the counter has to
    // advance.
    const std::vector<std::int32_t> samples = {0, 1, -1, 8388607, -8388608, 4194304, 5, 6};
    const auto wav = fixtures::WavBuilder().fmt(1, 2, 48000, 24).smpl(60, 0, {{0, 2}}).pcm24(samples).cue(1, 3);
    SampleMetadata meta = wav.metadata();
    meta.frames = 4;
    const std::array<std::uint8_t, 12> nonce = {9, 9, 9, 1, 2, 3, 4, 5, 6, 7, 8, 9};
    ContainerWriter w(kKey);
    w.rawSample("s.wav", fixtures::pcm24Bytes(samples), meta, nonce);
    w.write(tmp / "c.snorg");
    samples::ContainerFile f;
    ASSERT_EQ(f.open(tmp / "c.snorg", kKey.data()), "");
    const ContainerEntry* e = f.findEntry("s.wav");
    ASSERT_NE(e, nullptr);
    std::vector<std::uint8_t> stored;
    ASSERT_TRUE(f.readEntry(*e, stored));
    EXPECT_NE(stored, fixtures::pcm24Bytes(samples));  // stays encrypted on disk
    // Counter mode XORs a key stream, so the same call encrypts and decrypts and may work in
    // place. Offset 0 is the start of the entry's data.
    aesCtrXor(cipherContextFor(kKey.data()), e->nonce.data(), 0, stored.data(), stored.data(), stored.size());
    EXPECT_EQ(stored, fixtures::pcm24Bytes(samples));
    const auto parsed = parseSampleMetadata(e->extra.data(), e->extra.size());
    ASSERT_TRUE(parsed.has_value());
    EXPECT_EQ(parsed->frames, 4u);
    const samples::RiffWaveInfo info = samples::parseRiffWave(*parsed, e->name, samples::kStreamedWords);
    EXPECT_EQ(info.loops, (std::vector<samples::SampleLoop>{{0, 2}}));
    EXPECT_EQ(info.cueFrame, 3u);
}

// The length is checked before the digits. The texts of 63, 65 and 0 characters get the length
// error; "g" and the trailing space are in texts of 64 and reach the digit check, which also shows
// that blanks are not trimmed. Both letter cases are accepted: byte 15 comes from "ff", byte 16
// from "AA".
TEST(SampleKey, ParsesOrRefusesWithTheFixedTexts) {
    const std::string good = "00112233445566778899aabbccddeeffAABBCCDDEEFF00112233445566778899";
    const samples::SampleKeyBytes key = samples::parseSampleKey(good);
    EXPECT_EQ(key[0], 0x00);
    EXPECT_EQ(key[1], 0x11);
    EXPECT_EQ(key[15], 0xff);
    EXPECT_EQ(key[16], 0xaa);
    EXPECT_EQ(key[31], 0x99);
    struct Case {
        std::string text, error;
    };
    const Case cases[] = {
        {good.substr(0, 63), "samplekey must contain exactly 64 hex digits"},
        {good + "0", "samplekey must contain exactly 64 hex digits"},
        {"", "samplekey must contain exactly 64 hex digits"},
        {"g" + good.substr(1), "Invalid samplekey hex"},
        {good.substr(0, 63) + " ", "Invalid samplekey hex"},
    };
    for (const auto& c : cases) {
        try {
            samples::parseSampleKey(c.text);
            ADD_FAILURE() << c.text;
        } catch (const std::runtime_error& e) {
            EXPECT_EQ(e.what(), c.error) << c.text;
        }
    }
}

// Both parsers must use up their input exactly. Each shorter length is tried, so a cut inside any
// field is refused instead of yielding a partial result.
TEST(ContainerFormat, DirectoryAndMetadataParseOnlyWhole) {
    ContainerEntry e;
    e.name = "a/b.wav";
    e.kind = kEntrySample;
    e.offset = 4096;
    e.storedSize = 12;
    e.extra = serializeSampleMetadata(fixtures::WavBuilder().fmt(1, 2, 48000, 24).pcm24({1, 2}).metadata());
    // The same entry twice: the directory parser accepts equal names and keeps both records in
    // order. Choosing between twins is left to the lookup.
    const auto directory = serializeContainerDirectory({e, e});
    std::vector<ContainerEntry> entries;
    ASSERT_TRUE(parseContainerDirectory(directory.data(), directory.size(), 2, entries));
    ASSERT_EQ(entries.size(), 2u);
    EXPECT_EQ(entries[1].name, "a/b.wav");
    EXPECT_EQ(entries[1].extra, e.extra);
    for (std::size_t length = 0; length < directory.size(); ++length)
        EXPECT_FALSE(parseContainerDirectory(directory.data(), length, 2, entries)) << length;
    // A count of 1 leaves the second record unread, and 0xFFFFFFFF asks for far more records than
    // the bytes can hold. The count comes from the file, so it has to be checked against the size.
    EXPECT_FALSE(parseContainerDirectory(directory.data(), directory.size(), 1, entries));
    EXPECT_FALSE(parseContainerDirectory(directory.data(), directory.size(), 0xFFFFFFFFu, entries));

    ASSERT_TRUE(parseSampleMetadata(e.extra.data(), e.extra.size()).has_value());
    for (std::size_t length = 0; length < e.extra.size(); ++length)
        EXPECT_FALSE(parseSampleMetadata(e.extra.data(), length).has_value()) << length;
    auto longer = e.extra;
    longer.push_back(0);
    EXPECT_FALSE(parseSampleMetadata(longer.data(), longer.size()).has_value());
}
