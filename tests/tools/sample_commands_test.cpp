/*
 * Checks that sntool gives back exact PCM bytes from coded and encrypted samples. The snc2 command
 * codes a WAV, decodes it and reports size and identity; sample-read takes a .wax file or a
 * container entry and writes the plain bytes to standard output in whichever form is asked for.
 * The fixtures encrypt with key() and the command gets the same key as kKeyHex, so the two must
 * stay equal. Wrong keys, absent names, ranges past the end and impossible frame counts have to
 * exit with 1.
 */
#include <gtest/gtest.h>

#include "tests/tools/sntool_runner.h"

#include <array>
#include <cstdio>
#include <string>
#include <vector>

#include "tests/support/common/coded_entry.h"
#include "tests/support/common/container_writer.h"
#include "tests/support/common/temp_folder.h"
#include "tests/support/common/test_signals.h"
#include "tests/support/common/wax_writer.h"

using namespace sonnarius;

namespace {

using sonnarius::fixtures::argsWith;
using sonnarius::fixtures::sntool;
using sonnarius::fixtures::ToolRun;

// The bytes of key() as hex digits; a change to one needs the same change to the other.
const char* kKeyHex = "000102030405060708090a0b0c0d0e0f101112131415161718191a1b1c1d1e1f";

std::array<std::uint8_t, 32> key() {
    std::array<std::uint8_t, 32> k{};
    for (std::size_t i = 0; i < k.size(); ++i) k[i] = static_cast<std::uint8_t>(i);
    return k;
}

}  // namespace

TEST(SntoolSnc2, RoundTripReportsSizeAndIdentity) {
    fixtures::TempFolder tmp;
    const auto pcm = fixtures::toPcm24(fixtures::makeSignal(fixtures::SignalKind::Silence, 4096));
    const auto wav = fixtures::buildPlainWav(pcm);
    fixtures::writeWholeFile(tmp / "s.wav", std::string(wav.begin(), wav.end()));
    // Silence: 2 groups of 16 blocks of 38 bytes, plus a 32-byte header and 5 bytes per slot.
    const ToolRun r = sntool({"snc2", "roundtrip", (tmp / "s.wav").string()});
    EXPECT_EQ(r.exitCode, 0);
    EXPECT_EQ(r.out, "frames 4096 coded 1408 ratio 0.057 identical\n");
    EXPECT_EQ(sntool({"snc2", "roundtrip", (tmp / "missing.wav").string()}).exitCode, 1);
}

TEST(SntoolSampleRead, EveryWaxFormGivesThePlainBytes) {
    fixtures::TempFolder tmp;
    fixtures::WaxSpec spec;
    spec.pcm = fixtures::toPcm24(fixtures::makeSignal(fixtures::SignalKind::OrganTone, 30000, 2));
    spec.key = key();
    fixtures::writeWax(tmp / "p.wax", spec);
    const std::string pcm(spec.pcm.begin(), spec.pcm.end());
    const std::vector<std::string> base = {"sample-read", "--key", kKeyHex, "--wax", (tmp / "p.wax").string()};
    for (const char* form : {"buffered", "cached", "direct", "resident-gcm", "resident-ctr", "snc2"}) {
        const ToolRun all = sntool(argsWith(base, {"--form", form}));
        EXPECT_EQ(all.exitCode, 0) << form;
        // Compared inside EXPECT_TRUE so that a mismatch does not print two strings of 180000
        // bytes.
        EXPECT_TRUE(all.out == pcm) << form;
        // The end of a range is exclusive: 65530:65540 is 10 bytes, six before the 64 KiB boundary
        // at 65536 and four from it on.
        const ToolRun part = sntool(argsWith(base, {"--form", form, "--bytes", "65530:65540"}));
        EXPECT_EQ(part.out, pcm.substr(65530, 10)) << form;
    }
    std::string wrong = kKeyHex;
    wrong[0] = '1';
    EXPECT_EQ(sntool({"sample-read", "--key", wrong, "--wax", (tmp / "p.wax").string()}).exitCode, 1);
    // The recording holds 30000 * 6 = 180000 bytes; a range beyond them is refused, not cut short.
    EXPECT_EQ(sntool(argsWith(base, {"--bytes", "0:999999999"})).exitCode, 1);
}

TEST(SntoolSampleRead, EveryContainerFormGivesThePlainBytes) {
    fixtures::TempFolder tmp;
    const auto pcm = fixtures::toPcm24(fixtures::makeSignal(fixtures::SignalKind::OrganTone, 20000, 6));
    fixtures::ContainerWriter writer(key());
    // The same audio once coded and once raw, so both entries are held to the same plain bytes.
    for (const auto& built : {fixtures::buildCodedEntry("r/Main/060.wav", pcm, key()),
                              fixtures::buildRawEntry("r/Main/061.wav", pcm, key())}) {
        fixtures::ContainerEntrySpec spec;
        spec.name = built.entry.name;
        spec.kind = built.entry.kind;
        spec.flags = built.entry.flags;
        spec.stored = built.stored;
        spec.plainSize = built.entry.plainSize;
        // The nonce has to travel with the stored bytes, since they were encrypted under it.
        spec.nonce = built.entry.nonce;
        writer.entry(spec);
    }
    writer.write(tmp / "o.snorg");
    const std::string plain(pcm.begin(), pcm.end());
    const std::vector<std::string> base = {"sample-read", "--key", kKeyHex, "--container", (tmp / "o.snorg").string()};
    // The second name differs in case from the stored r/Main/061.wav and must still find it.
    for (const char* name : {"r/Main/060.wav", "r/main/061.WAV"}) {
        for (const char* form : {"resident", "shared", "reencrypted"}) {
            const ToolRun all = sntool(argsWith(base, {name, "--form", form}));
            EXPECT_EQ(all.exitCode, 0) << name << " " << form;
            EXPECT_TRUE(all.out == plain) << name << " " << form;
            // Byte 12288 begins the second group of 2048 six-byte frames. The range takes 3 bytes
            // before it and 12 after, and starts in the middle of frame 2047.
            EXPECT_EQ(sntool(argsWith(base, {name, "--form", form, "--bytes", "12285:12300"})).out,
                      plain.substr(12285, 15));
        }
    }
    EXPECT_EQ(sntool(argsWith(base, {"r/Main/062.wav"})).exitCode, 1);
    std::string wrong = kKeyHex;
    wrong[3] = 'f';
    EXPECT_EQ(
        sntool({"sample-read", "--key", wrong, "--container", (tmp / "o.snorg").string(), "r/Main/060.wav"}).exitCode,
        1);
}

// Coded entries whose frame count lies within one group of 2^64: sample-read once crashed on the
// first and copied unset memory to standard output with exit 0 on the second.
TEST(SntoolSampleRead, EntriesWithAFrameCountNear2To64AreRefused) {
    fixtures::TempFolder tmp;
    fixtures::ContainerWriter writer(key());
    // These are 2^64 - 2047 and 2^64 - 1. Adding 2047 to round up to whole groups of 2048 wraps
    // both past zero in 64 bits, which would leave a count of no groups.
    const std::uint64_t counts[] = {0xFFFFFFFFFFFFF801ull, 0xFFFFFFFFFFFFFFFFull};
    for (std::size_t i = 0; i < 2; ++i) {
        const auto built = fixtures::buildFramesOnlyEntry("r/Main/06" + std::to_string(i) + ".wav", counts[i]);
        fixtures::ContainerEntrySpec spec;
        spec.name = built.entry.name;
        spec.kind = built.entry.kind;
        spec.flags = built.entry.flags;
        spec.stored = built.stored;
        spec.nonce = built.entry.nonce;
        writer.entry(spec);
    }
    writer.write(tmp / "o.snorg");
    for (std::size_t i = 0; i < 2; ++i) {
        const std::string name = "r/Main/06" + std::to_string(i) + ".wav";
        const ToolRun r =
            sntool({"sample-read", "--key", kKeyHex, "--container", (tmp / "o.snorg").string(), name}, true);
        EXPECT_EQ(r.exitCode, 1) << name;
        // The full output is compared, so not one sample byte may come before the message.
        EXPECT_EQ(r.out, "corrupt SNPCM02 entry tables: " + name + " (frame count " + std::to_string(counts[i]) +
                             " beyond what the tables can hold)\n");
    }
}
