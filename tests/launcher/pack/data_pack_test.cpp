// The data pack: the body in all five versions with its error precedence, the LZMS envelope,
// damaged input that never makes the reader allocate more than the bytes imply, and the store.
#include <gtest/gtest.h>

#include <signal.h>
#include <unistd.h>

#include <cmath>
#include <cstring>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "common/byte_order.h"
#include "launcher/pack/data_pack.h"
#include "tests/support/common/build_tree.h"
#include "tests/support/common/temp_folder.h"
#include "tests/launcher/pack/pack_builder.h"
#include "tests/support/realtime/realtime_guard.h"

using namespace sonnarius;
using namespace sonnarius::pack;
using fixtures::cut;
using fixtures::withU32;

namespace {

// Returns the reader's message, or "(loaded)" on success, so that one table can list good and bad
// bodies side by side. The pack is handed out even after a failure, and it replaces the whole of
// *out, so a pack reused between calls keeps nothing from the earlier read.
std::string parseError(const std::vector<std::uint8_t>& body, DataPack* out = nullptr) {
    DataPack pack;
    std::string error;
    const bool ok = parseDataPackBody(body, pack, error);
    if (out != nullptr) *out = pack;
    return ok ? "(loaded)" : error;
}

// The same convention as parseError, for a whole envelope: the message may come from the
// envelope's checks or from the body's parser.
std::string loadError(const std::vector<std::uint8_t>& envelope) {
    DataPack pack;
    std::string error;
    return loadDataPack(envelope, pack, error) ? "(loaded)" : error;
}

// Compares bits, because absent values are NaN and NaN never equals itself under ==.
bool sameFloat(float a, float b) { return std::memcmp(&a, &b, 4) == 0; }

// A failed ASSERT in here leaves only this function, not the test that called it. It guards the
// loop below, which indexes both sample lists by the size of the first. Of the decay times only
// the last, index 7, is compared.
void expectSamePack(const DataPack& a, const DataPack& b) {
    for (int g = 0; g < 2; ++g) {
        EXPECT_EQ(a.groups[g].organText, b.groups[g].organText);
        EXPECT_EQ(a.groups[g].logicText, b.groups[g].logicText);
        ASSERT_EQ(a.groups[g].samples.size(), b.groups[g].samples.size());
        for (std::size_t i = 0; i < a.groups[g].samples.size(); ++i) {
            const PackSample& x = a.groups[g].samples[i];
            const PackSample& y = b.groups[g].samples[i];
            EXPECT_EQ(x.name, y.name);
            EXPECT_EQ(x.release, y.release);
            EXPECT_EQ(x.spare, y.spare);
            EXPECT_EQ(x.metadata, y.metadata);
            EXPECT_TRUE(sameFloat(x.quality, y.quality) && sameFloat(x.releaseLength, y.releaseLength) &&
                        sameFloat(x.releaseDecay, y.releaseDecay) && sameFloat(x.decayTimes[7], y.decayTimes[7]));
        }
        for (int k = 0; k < 2; ++k) {
            EXPECT_EQ(a.waves[g][k].left, b.waves[g][k].left);
            EXPECT_EQ(a.waves[g][k].right, b.waves[g][k].right);
        }
    }
}

}  // namespace

TEST(DataPackBody, EveryVersionReadsBackWhatWasWritten) {
    const DataPack original = fixtures::smallPack();
    DataPack read;
    // Version 5 carries every section, so the whole pack must survive the round trip. The older
    // versions below are written from the same pack and lose what their format has no place for.
    ASSERT_EQ(parseError(serializeDataPackBody(original, 5), &read), "(loaded)");
    expectSamePack(original, read);

    // Version 1: no group B (its documents and samples come from A) and every float NaN.
    ASSERT_EQ(parseError(serializeDataPackBody(original, 1), &read), "(loaded)");
    EXPECT_TRUE(read.groups[1].samples.empty());
    EXPECT_EQ(read.organJson(1), original.groups[0].organText);
    // Comparing addresses shows that group B's samples are group A's own list, not an equal copy.
    EXPECT_EQ(&read.samples(1), &read.groups[0].samples);
    std::uint32_t bits = 0;
    std::memcpy(&bits, &read.groups[0].samples[0].quality, 4);
    // The exact quiet NaN pattern is checked through the bits, since a NaN cannot be compared by
    // value.
    EXPECT_EQ(bits, 0x7FC00000u);
    EXPECT_TRUE(std::isnan(read.groups[0].samples[2].decayTimes[7]));

    // Version 3 has qualities but no release values; version 4 lengths but no decay.
    ASSERT_EQ(parseError(serializeDataPackBody(original, 3), &read), "(loaded)");
    // Group B's quality is read too, which shows that the values of both groups are present from
    // this version on.
    EXPECT_EQ(read.groups[1].samples[0].quality, original.groups[1].samples[0].quality);
    EXPECT_TRUE(std::isnan(read.groups[0].samples[0].releaseLength));
    ASSERT_EQ(parseError(serializeDataPackBody(original, 4), &read), "(loaded)");
    EXPECT_EQ(read.groups[0].samples[0].releaseLength, 0.5f);
    EXPECT_TRUE(std::isnan(read.groups[0].samples[0].releaseDecay));
}

TEST(DataPackBody, GroupBServesOnlyWhenItHoldsSamples) {
    DataPack p = fixtures::smallPack();
    EXPECT_EQ(p.organJson(1), "{\"organ\":\"B\"}");
    EXPECT_EQ(p.logicJson(1), "{\"logic\":\"B\"}");
    EXPECT_EQ(p.samples(1).size(), 1u);
    // The sample list alone decides the fallback. Group B still has both of its texts here, yet
    // they are passed over, so documents and samples always come from the same group.
    p.groups[1].samples.clear();  // texts but no samples
    EXPECT_EQ(p.organJson(1), "{\"organ\":\"A\"}");
    EXPECT_EQ(p.logicJson(1), "{\"logic\":\"A\"}");
    EXPECT_EQ(p.samples(1).size(), 3u);
    EXPECT_EQ(p.organJson(0), "{\"organ\":\"A\"}");
}

TEST(DataPackBody, DamagedBodiesFailWithTheMessageOfTheirFirstDefect) {
    const DataPack p = fixtures::smallPack();
    const std::vector<std::uint8_t> v5 = serializeDataPackBody(p, 5);
    const std::vector<std::uint8_t> v2 = serializeDataPackBody(p, 2);
    const std::vector<std::uint8_t> v1 = serializeDataPackBody(p, 1);
    // These offsets describe the version 5 body, as the size check below confirms. The cuts of
    // versions 1 and 2 reuse them, which relies on the sections up to group B lying at the same
    // place in those versions.
    const fixtures::BodySections at = fixtures::bodySections(p);
    ASSERT_EQ(v5.size(), at.end);
    std::vector<std::uint8_t> trailing = v5;
    trailing.insert(trailing.end(), {1, 2, 3});
    std::vector<std::uint8_t> shortQualityB = v5;
    // Group B's quality count one less than its samples.
    storeLe32(shortQualityB.data() + at.quality + 4 + 4 * p.groups[0].samples.size(), 0);

    struct Row {
        const char* what;
        std::vector<std::uint8_t> body;
        const char* error;
    };
    // The magic and the version take 12 bytes, so eleven are no pack at all. The message depends
    // on the version as well as the place: a version 2 body without group B is truncated, while a
    // version 5 body cut inside it is reported for its quality values. Bytes left after the last
    // section are accepted.
    const Row rows[] = {
        {"empty", {}, "not a load test data pack"},
        {"eleven bytes", cut(v5, 11), "not a load test data pack"},
        {"wrong magic", withU32(v5, 0, 0x30305053), "not a load test data pack"},
        {"version 0", withU32(v5, 8, 0), "unknown data pack version"},
        {"version 6", withU32(v5, 8, 6), "unknown data pack version"},
        {"v1 cut inside group A", cut(v1, at.waves - 3), "truncated data pack"},
        {"v1 cut inside a waveform", cut(v1, at.waves + 100), "truncated data pack"},
        {"v2 cut before group B", cut(v2, at.groupB), "truncated data pack"},
        {"v5 cut inside group B", cut(v5, at.groupB + 10), "inconsistent quality values in data pack"},
        {"v5 cut before the qualities", cut(v5, at.quality), "inconsistent quality values in data pack"},
        {"group B's quality count short", shortQualityB, "inconsistent quality values in data pack"},
        {"v5 cut before the lengths", cut(v5, at.releaseLengths), "inconsistent release lengths in data pack"},
        {"v5 cut before the decay", cut(v5, at.releaseDecay), "inconsistent release decay in data pack"},
        {"v5 cut inside the last decay time", cut(v5, at.end - 1), "truncated data pack"},
        {"bytes after the last section", trailing, "(loaded)"},
        {"v1 whole", v1, "(loaded)"},
    };
    for (const Row& r : rows) EXPECT_EQ(parseError(r.body), r.error) << r.what;
}

TEST(DataPackBody, CountsLargerThanTheBodyAllocateNothingOfTheirSize) {
    const DataPack p = fixtures::smallPack();
    const std::vector<std::uint8_t> v5 = serializeDataPackBody(p, 5);
    const fixtures::BodySections at = fixtures::bodySections(p);
    // Steps over group A's two texts, each behind a 4-byte length, and the 4-byte sample count.
    // The count therefore lies at firstRecord - 4.
    const std::size_t firstRecord = at.groupA + 4 + p.groups[0].organText.size() + 4 + p.groups[0].logicText.size() + 4;
    struct Row {
        const char* what;
        std::vector<std::uint8_t> body;
    };
    // In a record the metadata length follows a 2-byte name length, the name and two more bytes.
    // Group B's count is found backwards from the quality section, over its single record; with a
    // second sample in that group the offset would be wrong.
    const Row rows[] = {
        {"organ text of 4 GiB", withU32(v5, at.groupA, 0xFFFFFFFF)},
        {"sample count of 2^32 - 1", withU32(v5, firstRecord - 4, 0xFFFFFFFF)},
        {"metadata of 4 GiB", withU32(v5, firstRecord + 2 + p.groups[0].samples[0].name.size() + 2, 0xFFFFFFFF)},
        {"main waveform of 2^31 frames", withU32(v5, at.waves, 0x80000000)},
        {"group B sample count of 2^32 - 1",
         withU32(v5, at.quality - (p.groups[1].samples[0].metadata.size() + 4 + 2 + 2 +
                                   p.groups[1].samples[0].name.size() + 4),
                 0xFFFFFFFF)},
    };
    for (const Row& r : rows) {
        // Created after the table and anew for each row, so the copies of the bodies above are not
        // counted. Any error message will do here; the point is that no request exceeds four times
        // the body's size.
        fixtures::AllocationWatch watch;
        EXPECT_NE(parseError(r.body), "(loaded)") << r.what;
        EXPECT_LE(watch.largest(), 4 * v5.size()) << r.what;
    }
}

// A body of empty sample records: the magic, version 1, two empty texts, `count` samples and the
// bytes of `records` records of 8 zero bytes each.
std::vector<std::uint8_t> emptySamplesBody(std::uint32_t count, std::size_t records) {
    std::vector<std::uint8_t> body(24 + 8 * records, 0);
    std::memcpy(body.data(), "SNPFPK01", 8);
    storeLe32(body.data() + 8, 1);
    storeLe32(body.data() + 20, count);
    return body;
}

// Sample records cost far more memory than their 8 bytes in the body: the count is bounded, and
// checked against the bytes there, before anything is sized from it.
TEST(DataPackBody, ASampleCountBeyondTheBoundOrTheBytesAsksForNothing) {
    const struct {
        const char* what;
        std::uint32_t count;
        std::size_t records;
        const char* error;
    } rows[] = {
        {"2^18 + 1 samples, all there", kMaxPackSamples + 1, kMaxPackSamples + 1,
         "too many samples in data pack (at most 262144 a group)"},
        {"a million samples, a thousand there", 1000000, 1000, "too many samples in data pack (at most 262144 a group)"},
        {"2^18 samples, a thousand there", kMaxPackSamples, 1000, "truncated data pack"},
    };
    for (const auto& r : rows) {
        const std::vector<std::uint8_t> body = emptySamplesBody(r.count, r.records);
        fixtures::AllocationWatch watch;
        EXPECT_EQ(parseError(body), r.error) << r.what;
        // The total is limited rather than the largest request, so many small allocations would be
        // noticed as well.
        EXPECT_LE(watch.total(), std::size_t{64} << 10) << r.what;
    }
}

// The envelope of a body of 64 MiB of empty sample records (8,388,605 of them), LZMS-compressed
// to 26 bytes under a valid digest: read as it stands it asked for 1 GB of records before it
// ended with "truncated data pack".
TEST(DataPackEnvelope, ATinyPackOfAHugeBodyIsRefusedBeforeItIsUnpacked) {
    // An envelope is an 8-byte magic, the body's size as 64 bits, a 32-byte digest, and the
    // compressed bytes from offset 48. Here 74 - 48 = 26 compressed bytes claim 64 MiB, far beyond
    // the 1024 times (26,624 bytes) that an envelope may claim.
    const std::vector<std::uint8_t> envelope = {
        0x53, 0x4e, 0x50, 0x46, 0x4c, 0x5a, 0x4d, 0x53, 0x00, 0x00, 0x00, 0x04, 0x00, 0x00, 0x00, 0x00, 0x5c, 0xfe,
        0x15, 0x89, 0x17, 0x5e, 0xe4, 0x3e, 0x9a, 0x71, 0xc3, 0x93, 0x4d, 0x79, 0x74, 0xda, 0xe6, 0xec, 0xcf, 0x27,
        0xc6, 0x81, 0xb6, 0xb5, 0xe1, 0x67, 0x3b, 0x81, 0x62, 0xab, 0x1f, 0xe8, 0xfb, 0x0c, 0xbc, 0x2f, 0x00, 0x00,
        0x80, 0x9e, 0x7b, 0xff, 0x21, 0x01, 0xfc, 0xfd, 0xf7, 0x77, 0x00, 0x01, 0x31, 0x30, 0x4b, 0x50, 0x46, 0x50,
        0x4e, 0x53};
    // These two checks guard the table itself: a mistyped byte count or size would have the
    // envelope refused for another reason, and the test would prove nothing.
    ASSERT_EQ(envelope.size(), 74u);
    ASSERT_EQ(loadLe64(envelope.data() + 8), std::uint64_t{64} << 20);
    fixtures::AllocationWatch watch;
    EXPECT_EQ(loadError(envelope), "embedded test data damaged");
    // 1 MiB is far below the claimed 64 MiB, so a buffer for the body would break this limit.
    EXPECT_LE(watch.total(), std::size_t{1} << 20);
}

// A fault of the decompressing child, written by the child's handler (a pipe write and _exit
// are async-signal-safe).
int gFaultPipe = -1;
// Must not return: after a real fault the same instruction would run again and fault again.
void noteFault(int) {
    const char mark = 'x';
    if (::write(gFaultPipe, &mark, 1) < 0) ::_exit(4);
    ::_exit(3);
}

// The damaged LZMS stream the fuzzer found makes the system's decoder fault in the decompressing
// child. The child ends by the fault's default action: the handlers this process installed (a crash
// reporter's, a fuzzer's, a sanitizer's) do not run there, where the fuzzer's wrote a crash report
// for every such input, and the pack is reported damaged.
TEST(DataPackEnvelope, AFaultOfTheDecoderEndsItsChildWithoutThisProcesssHandlers) {
    const std::string input = fixtures::readWholeFile(build_tree::lzmsDecoderFault);
    ASSERT_GT(input.size(), 1u);
    // The envelope starts at the second byte of the stored file, hence the check that there is
    // more than one.
    const std::vector<std::uint8_t> envelope(input.begin() + 1, input.end());
    int faults[2];
    ASSERT_EQ(::pipe(faults), 0);
    gFaultPipe = faults[1];
    struct sigaction noting {};
    noting.sa_handler = noteFault;
    ::sigemptyset(&noting.sa_mask);
    const int kinds[] = {SIGSEGV, SIGBUS, SIGILL, SIGFPE, SIGABRT};
    // The former handlers are kept and put back right after the load, so that later tests, and any
    // crash reporter, find the process as it was.
    struct sigaction previous[std::size(kinds)] = {};
    for (std::size_t i = 0; i < std::size(kinds); ++i) ASSERT_EQ(::sigaction(kinds[i], &noting, &previous[i]), 0);
    // The handlers and the pipe must be in place before this call, because a forked child takes
    // them over as they stand at that moment. If the child did not reset them, noteFault would run
    // in it and leave a mark.
    const std::string said = loadError(envelope);
    for (std::size_t i = 0; i < std::size(kinds); ++i) ::sigaction(kinds[i], &previous[i], nullptr);
    ::close(faults[1]);
    char mark = 0;
    // Read returns 0 only once every write end is closed. That is why this process closes its own
    // first; otherwise the read would wait forever when no mark was written. A mark from the child
    // would make it return 1.
    const ssize_t noted = ::read(faults[0], &mark, 1);
    ::close(faults[0]);
    EXPECT_EQ(said, "embedded test data damaged");
    EXPECT_EQ(noted, 0) << "a handler of this process ran in the decompressing child";
}

TEST(DataPackEnvelope, LoadsWhatWasCompressed) {
    const DataPack original = fixtures::smallPack();
    const std::vector<std::uint8_t> envelope = compressDataPackBody(serializeDataPackBody(original));
    ASSERT_EQ(std::memcmp(envelope.data(), "SNPFLZMS", 8), 0);
    // The size field holds the length of the uncompressed body, which the reader needs before it
    // unpacks anything.
    EXPECT_EQ(loadLe64(envelope.data() + 8), serializeDataPackBody(original).size());
    DataPack read;
    std::string error;
    ASSERT_TRUE(loadDataPack(envelope, read, error)) << error;
    expectSamePack(original, read);
}

TEST(DataPackEnvelope, DamagedEnvelopesAreRefusedBeforeAnythingOfTheirSizeIsTouched) {
    const std::vector<std::uint8_t> body = serializeDataPackBody(fixtures::smallPack());
    const std::vector<std::uint8_t> good = compressDataPackBody(body);
    std::vector<std::uint8_t> flipped = good;
    flipped[good.size() / 2] ^= 0x40;
    std::vector<std::uint8_t> badDigest = good;
    // Byte 20 lies inside the digest (offsets 16 to 47), so the compressed bytes and the size stay
    // intact, and only the digest can give this envelope away.
    badDigest[20] ^= 1;
    // Changes only the claimed size; digest and compressed bytes still belong to the real body.
    auto withSize = [&](std::uint64_t size) {
        std::vector<std::uint8_t> e = good;
        storeLe64(e.data() + 8, size);
        return e;
    };
    // A well-formed envelope around 64 bytes that are no pack. It passes the envelope's checks, so
    // the message comes from the body's parser, unlike that of the damaged ones.
    const std::vector<std::uint8_t> notAPack = compressDataPackBody(std::vector<std::uint8_t>(64, 'x'));
    struct Row {
        const char* what;
        std::vector<std::uint8_t> envelope;
        const char* error;
    };
    // Sizes one off in either direction show that the claimed size must match exactly. The upper
    // limits are tried one byte above: 256 MiB, and 1024 times the compressed length, which is the
    // envelope less its 48 bytes of header.
    const Row rows[] = {
        {"empty", {}, "embedded test data damaged"},
        {"header only", cut(good, 16), "embedded test data damaged"},
        {"wrong magic", withU32(good, 0, 0x4C4C4C4C), "embedded test data damaged"},
        {"size one more", withSize(body.size() + 1), "embedded test data damaged"},
        {"size one less", withSize(body.size() - 1), "embedded test data damaged"},
        {"size above 256 MiB", withSize((std::uint64_t{256} << 20) + 1), "embedded test data damaged"},
        {"size above 1024 times the compressed bytes", withSize(1024 * (good.size() - 48) + 1),
         "embedded test data damaged"},
        {"size near 2^64", withSize(~std::uint64_t{0}), "embedded test data damaged"},
        {"compressed bytes cut", cut(good, good.size() - 10), "embedded test data damaged"},
        {"a compressed byte flipped", flipped, "embedded test data damaged"},
        {"the body's digest wrong", badDigest, "embedded test data damaged"},
        {"a body that is no pack", notAPack, "not a load test data pack"},
        {"a body of eleven bytes", compressDataPackBody(std::vector<std::uint8_t>(body.begin(), body.begin() + 11)),
         "not a load test data pack"},
        {"whole", good, "(loaded)"},
    };
    for (const Row& r : rows) {
        fixtures::AllocationWatch watch;
        EXPECT_EQ(loadError(r.envelope), r.error) << r.what;
        // A loose ceiling, meant for sizes like the one near 2^64: asking for that much would
        // exceed 1 GiB at once.
        EXPECT_LE(watch.largest(), std::size_t{1} << 30) << r.what;
    }
}

TEST(DataPackStore, KeepsTheFirstPackThatLoadsAndNothingOnFailure) {
    const std::vector<std::uint8_t> good = compressDataPackBody(serializeDataPackBody(fixtures::smallPack()));
    std::vector<std::uint8_t> damaged = good;
    damaged.resize(20);
    std::optional<std::vector<std::uint8_t>> resource;  // nothing embedded yet
    int calls = 0;
    // The source reads `resource` by reference, so the test can change what is embedded between
    // calls. The count shows how often the store really asks.
    DataPackStore store([&]() -> std::optional<std::span<const std::uint8_t>> {
        ++calls;
        if (!resource) return std::nullopt;
        return std::span<const std::uint8_t>(*resource);
    });
    std::string error;
    EXPECT_FALSE(store.ensure(error));
    EXPECT_EQ(error, "no embedded test data");
    // An empty vector, unlike no value at all, means that the resource exists but holds no bytes,
    // which has a message of its own.
    resource.emplace();
    EXPECT_FALSE(store.ensure(error));
    EXPECT_EQ(error, "embedded test data unreadable");
    resource = damaged;
    EXPECT_FALSE(store.ensure(error));
    EXPECT_EQ(error, "embedded test data damaged");
    EXPECT_FALSE(store.ensure(error));  // tried again, the same answer
    EXPECT_EQ(error, "embedded test data damaged");
    // After four failures of three kinds there is still no pack, and none of them stops a later
    // attempt from succeeding.
    EXPECT_EQ(store.pack(), nullptr);
    resource = good;
    ASSERT_TRUE(store.ensure(error)) << error;
    const auto pack = store.pack();
    ASSERT_NE(pack, nullptr);
    EXPECT_EQ(pack->groups[0].samples.size(), 3u);
    // The resource is spoiled after the load. The store must still succeed and return the very
    // same object, so the pack already handed out remains the current one.
    resource = damaged;
    EXPECT_TRUE(store.ensure(error));  // kept: not asked again
    EXPECT_EQ(store.pack(), pack);
    // One call each for the missing, the empty, the damaged (twice) and the good resource. The
    // sixth ensure is answered from the kept pack.
    EXPECT_EQ(calls, 5);
}
