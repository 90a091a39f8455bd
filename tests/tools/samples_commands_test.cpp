/*
 * Runs sntool's file commands (wav-info, crc32, ctr, container-ls, container-cat) with standard
 * output and standard error kept apart. Results have to arrive on the first and refusals, word for
 * word, on the second, with exit code 1. Inputs are built by the fixtures in a temporary folder,
 * or piped in for ctr, whose output is checked against OpenSSL. The container test writes one good
 * file and then damages copies of its writer, one fault per copy, so each message can be traced to
 * a single cause.
 */
#include <gtest/gtest.h>
#include <openssl/evp.h>

#include <cstring>
#include <string>
#include <vector>

#include "tests/support/common/build_tree.h"
#include "tests/support/common/container_writer.h"
#include "tests/support/common/faulty_wavs.h"
#include "tests/support/common/temp_folder.h"
#include "tests/support/common/wav_builder.h"
#include "tests/tools/sntool_runner.h"

using namespace sonnarius;

namespace {

using SamplesRun = fixtures::SplitRun;

// Runs sntool with test-controlled arguments, standard input the bytes `input`.
SamplesRun samplesTool(const fixtures::TempFolder& tmp, const std::vector<std::string>& args,
                       const std::string& input = "") {
    return fixtures::sntoolSplit(tmp, args, input);
}

const fixtures::SampleKey kSampleKey = fixtures::testSampleKey(3);
// Derived from kSampleKey, so it has to stay below it: globals of one source file are initialised
// in the order they are written.
const std::string kSampleKeyHex = fixtures::toHex(kSampleKey.data(), kSampleKey.size());

}  // namespace

TEST(SntoolSamples, WavInfoAndCrc32) {
    fixtures::TempFolder tmp;
    // Eight samples over 2 channels make 4 frames. The pitch fraction counts in 2^32nds of a
    // semitone, so 0x80000000 is half of one and note 60 prints as 60.5. Loop ends are inclusive:
    // 0-3 spans all four frames.
    fixtures::WavBuilder()
        .fmt(1, 2, 44100, 24)
        .smpl(60, 0x80000000u, {{1, 2}, {0, 3}})
        .cue(1, 2)
        .pcm24({1, 2, 3, 4, 5, 6, 7, 8})
        .write(tmp / "a.wav");
    SamplesRun r = samplesTool(tmp, {"wav-info", (tmp / "a.wav").string()});
    EXPECT_EQ(r.exitCode, 0) << r.err;
    EXPECT_EQ(r.out, "rate: 44100\nchannels: 2\nbits: 24\nframes: 4\nloops: 1-2,0-3\ncue: 2\npitch: 60.5\n");

    // Intact but 16-bit, so it is refused for its format, and the message says what the file
    // holds.
    fixtures::WavBuilder().fmt(1, 2, 44100, 16).data({0, 0, 0, 0}).write(tmp / "b.wav");
    r = samplesTool(tmp, {"wav-info", (tmp / "b.wav").string()});
    EXPECT_EQ(r.exitCode, 1);
    EXPECT_EQ(r.err, "v0.1 requires PCM24 WAV (1-8 channels): " + (tmp / "b.wav").string() +
                         " holds 16-bit integer PCM, 2 channels, 44100 Hz\n");

    // The customary check input for CRC-32, whose checksum is cbf43926.
    fixtures::writeWholeFile(tmp / "c.txt", "123456789");
    r = samplesTool(tmp, {"crc32", (tmp / "c.txt").string()});
    EXPECT_EQ(r.exitCode, 0);
    EXPECT_EQ(r.out, "cbf43926\n");
    EXPECT_EQ(samplesTool(tmp, {"crc32", (tmp / "missing").string()}).exitCode, 1);
}

// wav-info refuses a faulty recording with the text the player's resident reader gives for it.
TEST(SntoolSamples, WavInfoRefusesAFaultyRecordingAsThePlayerDoes) {
    fixtures::TempFolder tmp;
    for (const fixtures::FaultyWav& faulty : fixtures::faultyWavs()) {
        const auto file = tmp / "f.wav";
        fixtures::writeWholeFile(file, std::string(faulty.bytes.begin(), faulty.bytes.end()));
        const SamplesRun r = samplesTool(tmp, {"wav-info", file.string()});
        EXPECT_EQ(r.exitCode, 1) << faulty.what;
        // The expected text comes from the fixture for the resident reader, so a change of that
        // reader's wording has to be made there as well.
        EXPECT_EQ(r.err, faulty.messageFor(file, fixtures::WavReader::resident) + "\n") << faulty.what;
        EXPECT_EQ(r.out, "") << faulty.what;
    }
    // A file without "smpl" is warned of before its markers are judged.
    const auto file = tmp / "g.wav";
    // 200 samples make 100 frames, numbered 0 to 99, so a marker at 100 is the first position that
    // is out of range.
    const std::vector<std::uint8_t> bytes =
        fixtures::WavBuilder().fmt(1, 2, 48000, 24).cue(1, 100).pcm24(std::vector<std::int32_t>(200)).bytes();
    fixtures::writeWholeFile(file, std::string(bytes.begin(), bytes.end()));
    const SamplesRun r = samplesTool(tmp, {"wav-info", file.string()});
    EXPECT_EQ(r.exitCode, 1);
    EXPECT_EQ(r.err, "Warning: no smpl chunk: " + file.string() + "\ninvalid cue marker: the cue marker of " +
                         file.string() + " is at frame 100, past the recording's 100 frames\n");
}

TEST(SntoolSamples, CtrEqualsOpenSslCounterModeFromTheOffsetsBlock) {
    fixtures::TempFolder tmp;
    // 70000 bytes are 4375 cipher blocks, enough for the block counter to carry out of its lowest
    // byte from each starting offset.
    std::string input(70000, '\0');
    for (std::size_t i = 0; i < input.size(); ++i) input[i] = static_cast<char>(i * 13 + 5);
    const std::uint8_t nonce[12] = {0xa0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 0xff};
    const std::string nonceHex = fixtures::toHex(nonce, 12);
    for (std::uint64_t offset : {0ull, 32ull, 4096ull}) {
        const SamplesRun r = samplesTool(
            tmp, {"ctr", "--key", kSampleKeyHex, "--nonce", nonceHex, "--offset", std::to_string(offset)}, input);
        ASSERT_EQ(r.exitCode, 0) << r.err;
        std::uint8_t iv[16];
        std::memcpy(iv, nonce, 12);
        // A block is 16 bytes and the data starts at counter 2, as in GCM with a 12-byte nonce,
        // where counter 1 is kept for the tag. Offsets 0, 32 and 4096 give 2, 4 and 258.
        const auto counter = static_cast<std::uint32_t>(offset / 16 + 2);
        // Stores the counter big-endian behind the nonce: 258 becomes the bytes 0, 0, 1, 2.
        for (int i = 0; i < 4; ++i) iv[12 + i] = static_cast<std::uint8_t>(counter >> (24 - 8 * i));
        std::vector<std::uint8_t> expected(input.size());
        EVP_CIPHER_CTX* ctx = EVP_CIPHER_CTX_new();
        int n = 0;
        EVP_EncryptInit_ex(ctx, EVP_aes_256_ctr(), nullptr, kSampleKey.data(), iv);
        // Counter mode yields as many bytes as it takes in, so expected has the size of the input
        // and no closing call is needed for a last block.
        EVP_EncryptUpdate(ctx, expected.data(), &n, reinterpret_cast<const std::uint8_t*>(input.data()),
                          static_cast<int>(input.size()));
        EVP_CIPHER_CTX_free(ctx);
        EXPECT_EQ(r.out, std::string(expected.begin(), expected.end())) << offset;
    }
    // Dropping one digit leaves 63 of 64; the nonce below loses two digits, a whole byte.
    SamplesRun r = samplesTool(tmp, {"ctr", "--key", kSampleKeyHex.substr(1), "--nonce", nonceHex}, "x");
    EXPECT_EQ(r.exitCode, 1);
    EXPECT_EQ(r.err, "samplekey must contain exactly 64 hex digits\n");
    r = samplesTool(tmp, {"ctr", "--key", kSampleKeyHex, "--nonce", nonceHex.substr(2)}, "x");
    EXPECT_EQ(r.exitCode, 1);
}

TEST(SntoolSamples, ContainerListAndCatRefuseDamage) {
    fixtures::TempFolder tmp;
    fixtures::ContainerWriter w(kSampleKey);
    w.plainFile("organ.json", "{\"organ\":1}");
    w.rawSample("Main/036.wav", fixtures::pcm24Bytes({1, 2, 3, 4}),
                fixtures::WavBuilder().fmt(1, 2, 48000, 24).pcm24({1, 2, 3, 4}).metadata(), {});
    w.write(tmp / "c.snorg");
    SamplesRun r = samplesTool(tmp, {"container-ls", "--key", kSampleKeyHex, (tmp / "c.snorg").string()});
    EXPECT_EQ(r.exitCode, 0) << r.err;
    // The second number of an entry is its plain size: 11 characters of JSON, and four samples of
    // 3 bytes for the recording.
    EXPECT_EQ(r.out, "slot 1024 generation 1\n3 11 organ.json\n1 12 Main/036.wav\n");
    // Entry names are matched without regard to case.
    r = samplesTool(tmp, {"container-cat", "--key", kSampleKeyHex, (tmp / "c.snorg").string(), "ORGAN.JSON"});
    EXPECT_EQ(r.exitCode, 0) << r.err;
    EXPECT_EQ(r.out, "{\"organ\":1}");
    // container-cat prints the plain file but refuses a sample entry, even with the right key.
    r = samplesTool(tmp, {"container-cat", "--key", kSampleKeyHex, (tmp / "c.snorg").string(), "Main/036.wav"});
    EXPECT_EQ(r.exitCode, 1);

    const std::string otherKey = fixtures::toHex(fixtures::testSampleKey(4).data(), 32);
    r = samplesTool(tmp, {"container-ls", "--key", otherKey, (tmp / "c.snorg").string()});
    EXPECT_EQ(r.exitCode, 1);
    EXPECT_EQ(r.err, "directory authentication failed (wrong key or tampered)\n");

    // A copy, so that w stays intact for the next case.
    fixtures::ContainerWriter tampered = w;
    // Replaces the stored checksum of the footer slot; the container is then refused before any
    // entry is looked up.
    tampered.slots()[0].crc = 7u;
    tampered.write(tmp / "t.snorg");
    r = samplesTool(tmp, {"container-cat", "--key", kSampleKeyHex, (tmp / "t.snorg").string(), "organ.json"});
    EXPECT_EQ(r.exitCode, 1);
    EXPECT_EQ(r.err, "no valid footer slot\n");

    fixtures::ContainerWriter pastEnd = w;
    // Entry 1 is the recording, added second. Its offset of 2^40 lies far past the end of this
    // small file, and listing alone has to notice it. The message is not the authentication one,
    // so the directory itself still opened with the key.
    pastEnd.entries()[1].offset = 1ull << 40;
    pastEnd.write(tmp / "p.snorg");
    r = samplesTool(tmp, {"container-ls", "--key", kSampleKeyHex, (tmp / "p.snorg").string()});
    EXPECT_EQ(r.exitCode, 1);
    EXPECT_EQ(r.err, "container entry outside the file: Main/036.wav\n");
}
