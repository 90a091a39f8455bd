// Test entries: release segmentation, main excerpts, plain and shaped releases, and the stored
// entry as the player's own SNPCM02 loader decrypts and decodes it.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <vector>

#include "common/aes_ctr.h"
#include "common/byte_order.h"
#include "launcher/pack/entry_synthesis.h"
#include "platform/sha256.h"
#include "player/samples/container_entry.h"
#include "tests/launcher/pack/pack_builder.h"

using namespace sonnarius;
using namespace sonnarius::pack;

namespace {

// Tests the path from a data pack's waveforms to stored container entries: splitting a release
// waveform into recordings, making an entry's audio, then coding and encrypting it. The audio
// tests call synthesizeEntryAudio and compare frames or levels. The stored tests call
// synthesizeEntry, which also writes the nonce, digest and stored size into the plan; decoded
// reads that plan, so it has to run afterwards. The key below serves both sides: schedule expands
// it for encryption and decoded copies its raw 32 bytes for the loader, so both must use the same
// array.
constexpr std::uint8_t kKey[32] = {9, 8, 7, 6, 5, 4, 3, 2, 1, 0, 11, 12, 13, 14, 15, 16,
                                   17, 18, 19, 20, 21, 22, 23, 24, 25, 26, 27, 28, 29, 30, 31, 32};

AesKeySchedule schedule() {
    AesKeySchedule s{};
    expandAes256Key(s, kKey);
    return s;
}

// Fills the nonce with A0 to AB and reports success, so that a test can compare e.nonce with known
// bytes and each run stores the same entry. The returned bool matters to synthesizeEntry: false
// makes it throw.
bool fixedNonce(std::array<std::uint8_t, 12>& n) {
    for (std::size_t i = 0; i < n.size(); ++i) n[i] = static_cast<std::uint8_t>(0xA0 + i);
    return true;
}

// Blocks of 480 frames at the given peak levels (a constant value per block).
PackWave blocks(const std::vector<double>& peaks) {
    PackWave w;
    for (double p : peaks) {
        // The cast drops the fraction, so a peak of 83886.07 is stored as 83886 while 83887 stays
        // whole. The two -40 dB rows further down sit on either side of the limit because of this.
        w.left.insert(w.left.end(), 480, static_cast<std::int32_t>(p));
        // Half the level with the opposite sign keeps the left channel the louder one, so the peak
        // given by the caller is the greatest magnitude in the block.
        w.right.insert(w.right.end(), 480, static_cast<std::int32_t>(-p / 2));
    }
    return w;
}

std::vector<std::uint64_t> startsOf(const PackWave& w) {
    std::vector<std::uint64_t> s;
    for (const ReleaseSegment& seg : findReleaseSegments(w.left, w.right)) s.push_back(seg.start);
    return s;
}

// The plain audio of a stored entry, read back through the player's container entry loader.
std::vector<std::int32_t> decoded(const ContainerEntryPlan& plan, const std::vector<std::uint8_t>& stored,
                                  bool coded, std::vector<std::int32_t>* right = nullptr) {
    ContainerEntry e;
    e.name = "entry";
    e.kind = kEntrySample;
    e.flags = coded ? (kEntryFlagCoded | kEntryFlagLauncher) : kEntryFlagLauncher;
    // The stored size is measured from the bytes, but the plain size, nonce and digest come from
    // the plan. Pass the plan that synthesizeEntry has just filled, or the fields will not belong
    // to these bytes.
    e.storedSize = stored.size();
    e.plainSize = plan.plainBytes;
    e.nonce = plan.nonce;
    e.digest = plan.digest;
    samples::SampleKey key;
    std::memcpy(key.data(), kKey, 32);
    const auto reader = samples::loadContainerEntry(
        e,
        [&](std::vector<std::uint8_t>& out) {
            out = stored;
            return true;
        },
        key);
    std::vector<std::uint8_t> pcm(reader->audioSize);
    reader->readRange(0, pcm.data(), pcm.size());
    // A frame is 6 bytes: a signed 24-bit little-endian left sample, then the right one at offset
    // 3. An entry of 262,144 frames therefore reads back as 1,572,864 bytes.
    std::vector<std::int32_t> left(pcm.size() / 6);
    if (right != nullptr) right->resize(left.size());
    for (std::size_t i = 0; i < left.size(); ++i) {
        left[i] = loadLeS24(pcm.data() + 6 * i);
        if (right != nullptr) (*right)[i] = loadLeS24(pcm.data() + 6 * i + 3);
    }
    return left;
}

}  // namespace

TEST(ReleaseSegments, AnOnsetMustJumpTwentyDecibelsAboveFortyBelowFullScaleHalfASecondOn) {
    const double loud = 0.5 * 8388607;
    // Ten times this level is 100,000, already above the -40 dB limit of about 83,886, so the two
    // jump rows test the ratio alone. The -40 dB rows put a level of 1 before the onset, so that
    // only the limit decides there.
    const double quiet = 10000;
    // 50 blocks are 24,000 frames: an onset there is not more than half a second after the last.
    auto gapThenOnset = [&](int quietBlocks, double onset, double before) {
        // The loud block comes first and quietBlocks - 1 quiet ones follow, so the onset is block
        // number quietBlocks counted from 0. With 51 it starts at 51 x 480 = 24,480 frames, with
        // 50 at exactly 24,000.
        std::vector<double> peaks(1, loud);
        peaks.insert(peaks.end(), static_cast<std::size_t>(quietBlocks - 1), quiet);
        peaks.back() = before;
        peaks.push_back(onset);
        peaks.push_back(quiet);
        return blocks(peaks);
    };
    struct Row {
        const char* what;
        PackWave wave;
        std::vector<std::uint64_t> starts;
    };
    // Each limit has a row on it and a row just past it, because all three comparisons are strict:
    // distance, jump and level must each be exceeded. A waveform that is not empty has a segment
    // at 0 even when its first block is silent.
    const Row rows[] = {
        {"empty", PackWave{}, {}},
        {"one recording", blocks({loud, loud / 2, quiet}), {0}},
        {"onset 24,480 frames after the start", gapThenOnset(51, loud, quiet), {0, 24480}},
        {"onset exactly 24,000 frames after the start", gapThenOnset(50, loud, quiet), {0}},
        {"a jump of only 10 times", gapThenOnset(51, 10 * quiet, quiet), {0}},
        {"a jump just over 10 times", gapThenOnset(51, 10 * quiet + 1, quiet), {0, 24480}},
        {"an onset at -40 dB", gapThenOnset(51, 83886.07, 1), {0}},
        {"an onset just above -40 dB", gapThenOnset(51, 83887, 1), {0, 24480}},
        {"the previous block silent counts as 1", gapThenOnset(51, 83887, 0), {0, 24480}},
        {"a silent first block opens nothing more", blocks({0, loud, quiet}), {0}},
    };
    for (const Row& r : rows) EXPECT_EQ(startsOf(r.wave), r.starts) << r.what;

    // Segments are half open and leave no gap: each starts where the one before ends, and the last
    // ends with the waveform. Here the bounds are 28,800, then 28,800 + 48,000 = 76,800, then
    // 76,800 + 33,600 = 110,400.
    const PackWave w = fixtures::releaseRecordings({28800, 48000, 33600});
    const auto segments = findReleaseSegments(w.left, w.right);
    ASSERT_EQ(segments.size(), 3u);
    EXPECT_EQ(segments[1], (ReleaseSegment{28800, 76800}));
    EXPECT_EQ(segments[2], (ReleaseSegment{76800, 110400}));
}

TEST(EntryAudio, MainEntriesAreExcerptsThatStartAtTheIndexTimesAPrimeAndWrap) {
    DataPack p;
    p.waves[0][kMainWave] = fixtures::sineWave(10000, 97);
    const PackWave& src = p.waves[0][kMainWave];
    ContainerEntryPlan e;
    e.frames = 25000;  // longer than the waveform: wraps to its start
    for (std::uint64_t index : {0ull, 1ull, 5ull}) {
        const EntryAudio a = synthesizeEntryAudio(p, 0, e, index, {});
        // Index 1 starts at frame 7,919 and index 5 at 39,595 mod 10,000 = 9,595. Frame 24,999 of
        // index 1 is then source frame 32,918 mod 10,000 = 2,918, after the source has wrapped
        // three times.
        const std::size_t start = index * 7919 % 10000;
        for (std::size_t i : {std::size_t{0}, std::size_t{1}, std::size_t{9999}, std::size_t{24999}}) {
            EXPECT_EQ(a.left[i], src.left[(start + i) % 10000]) << index << " " << i;
            EXPECT_EQ(a.right[i], src.right[(start + i) % 10000]) << index << " " << i;
        }
    }
    // A release entry of a pack without release recordings is an excerpt too; an empty
    // waveform gives silence.
    e.release = true;
    p.waves[0][kReleaseWave] = fixtures::sineWave(3000, 50);
    // The wrap uses the length of the release waveform, not the main one: 2 x 7,919 = 15,838, and
    // mod 3,000 that is 838.
    EXPECT_EQ(synthesizeEntryAudio(p, 0, e, 2, {}).left[0], p.waves[0][kReleaseWave].left[2 * 7919 % 3000]);
    e.release = false;
    EXPECT_EQ(synthesizeEntryAudio(p, 1, e, 2, {}).left, std::vector<std::int32_t>(25000, 0));
}

TEST(EntryAudio, AReleaseWithoutDecayValuesCopiesItsRecordingUpToTheRecordedLength) {
    DataPack p;
    p.waves[0][kReleaseWave] = fixtures::releaseRecordings({28800, 33600});
    const PackWave& src = p.waves[0][kReleaseWave];
    const auto segments = findReleaseSegments(src.left, src.right);
    ContainerEntryPlan e;
    e.release = true;
    e.frames = 40000;
    // Index 3 with two segments picks segment 1, which starts at frame 28,800 and has 33,600
    // frames. The entry asks for 40,000, so its last 6,400 frames have no source and must not run
    // on into other audio.
    const EntryAudio whole = synthesizeEntryAudio(p, 0, e, 3, segments);  // segment 1
    for (std::size_t i : {std::size_t{0}, std::size_t{33599}}) EXPECT_EQ(whole.left[i], src.left[28800 + i]);
    EXPECT_EQ(whole.left[33600], 0);  // the recording ends: the rest stays silent
    e.releaseLength = 0.25f;          // 12,000 frames
    const EntryAudio cutShort = synthesizeEntryAudio(p, 0, e, 3, segments);
    EXPECT_EQ(cutShort.left[11999], src.left[28800 + 11999]);
    EXPECT_EQ(cutShort.left[12000], 0);
}

TEST(EntryAudio, AShapedReleaseFollowsTheDecayTableUntilItsLastTime) {
    DataPack p;
    p.waves[0][kReleaseWave] = fixtures::releaseRecordings({48000});
    const auto segments = findReleaseSegments(p.waves[0][kReleaseWave].left, p.waves[0][kReleaseWave].right);
    ContainerEntryPlan e;
    e.release = true;
    e.frames = 131072;
    e.releaseDecay = -6;
    // The table ends before the entry does: 2.0 s are 96,000 frames at 48 kHz, while the entry has
    // 131,072. The recording has only 48,000 frames, so it must be repeated to fill the shaped
    // part.
    for (std::size_t i = 0; i < 8; ++i) e.decayTimes[i] = 0.25f * static_cast<float>(i + 1);  // the last at 2.0 s
    const EntryAudio a = synthesizeEntryAudio(p, 0, e, 0, segments);
    auto peak = [&](std::size_t from, std::size_t to) {
        double m = 0;
        for (std::size_t i = from; i < to; ++i) m = std::max({m, std::fabs(double(a.left[i])), std::fabs(double(a.right[i]))});
        return m;
    };
    auto dB = [](double v) { return 20.0 * std::log10(v / 8388607.0); };
    // The first block sits near -6 dB, 0.25 s near -30 dB and 0.75 s near -54 dB (away from the
    // points where the recording repeats, at multiples of its 24,000-frame loop).
    EXPECT_NEAR(dB(peak(0, 480)), -6 + (-30 + 6) * 0.005 / 0.25, 0.5);
    EXPECT_NEAR(dB(peak(11760, 12240)), -30, 1.0);
    EXPECT_NEAR(dB(peak(35760, 36240)), -54, 1.0);
    EXPECT_GT(peak(95520, 96000), 0);
    EXPECT_EQ(peak(96000, 131072), 0);  // 96,000 shaped frames, then silence
    EXPECT_LE(peak(0, 131072), 8388607);
}

TEST(EntryAudio, TheGainOfAQuietSourceIsHeldAt256) {
    DataPack p;
    PackWave quiet;
    quiet.left.assign(24000, 100);
    quiet.right.assign(24000, -100);
    p.waves[0][kReleaseWave] = quiet;
    ContainerEntryPlan e;
    e.release = true;
    e.frames = 4800;
    e.releaseDecay = -6;
    for (std::size_t i = 0; i < 8; ++i) e.decayTimes[i] = 1.0f + static_cast<float>(i);
    const EntryAudio a = synthesizeEntryAudio(p, 0, e, 0, {{0, 24000}});
    // Reaching -6 dB from a level of 100 would take a gain of about 42,000, so the limit decides.
    // The last frame is checked too, since at 0.1 s the table has fallen only slightly and the
    // gain is still held.
    EXPECT_EQ(a.left[0], 25600);  // 100 x 256, far below the -6 dB the table asks for
    EXPECT_EQ(a.right[4799], -25600);
}

TEST(StoredEntry, ThePlayersLoaderDecodesExactlyTheSynthesisedAudio) {
    // A tone with noise in it, so that the coded payload passes a mebibyte.
    DataPack p;
    p.waves[0][kMainWave] = fixtures::sineWave(300000, 113.7, 0.4);
    std::uint32_t noise = 12345;
    for (auto* channel : {&p.waves[0][kMainWave].left, &p.waves[0][kMainWave].right}) {
        for (std::int32_t& v : *channel) {
            noise = noise * 1664525u + 1013904223u;
            // The shift leaves 20 random bits, 0 to 1,048,575, and the subtraction centres them
            // around zero. Noise like this hardly compresses, which keeps the payload large, and
            // the fixed seed makes it the same in each run.
            v += static_cast<std::int32_t>(noise >> 12) - (1 << 19);
        }
    }
    const AesKeySchedule key = schedule();
    ContainerEntryPlan e;
    e.frames = 262144;  // a payload of more than one mebibyte: encrypted in several steps
    e.plainBytes = e.frames * 6;
    const std::vector<std::uint8_t> stored = synthesizeEntry(p, 0, e, 3, key, {}, fixedNonce);
    EXPECT_EQ(e.storedBytes, stored.size());
    ASSERT_GT(stored.size(), 1048576u + 32u + 5u * 2048u);
    EXPECT_EQ(std::memcmp(stored.data(), "P2S1", 4), 0);
    EXPECT_EQ(loadLe32(stored.data() + 16), 16u * 128u);  // blocks: 16 per group of 2048 frames
    EXPECT_EQ(loadLe32(stored.data() + 20), 128u);        // groups
    // The layout is a 32-byte header, 5 bytes for each of the 2,048 blocks and then the payload,
    // whose length is the 64-bit value at offset 24. Here the block table takes 10,240 bytes.
    EXPECT_EQ(stored.size(), 32 + 5 * 16 * 128 + loadLe64(stored.data() + 24));
    std::uint8_t digest[32];
    // The digest covers the bytes as stored, not the plain audio, so it can be checked without the
    // key.
    sha256OrThrow(stored, digest);
    EXPECT_EQ(std::memcmp(digest, e.digest.data(), 32), 0);
    std::array<std::uint8_t, 12> nonce{};
    fixedNonce(nonce);
    EXPECT_EQ(e.nonce, nonce);

    std::vector<std::int32_t> right;
    const std::vector<std::int32_t> left = decoded(e, stored, true, &right);
    const EntryAudio expected = synthesizeEntryAudio(p, 0, e, 3, {});
    EXPECT_EQ(left, expected.left);
    EXPECT_EQ(right, expected.right);
}

TEST(StoredEntry, AZeroFilledEntryIsItsSizeInKeystream) {
    const AesKeySchedule key = schedule();
    ContainerEntryPlan e;
    e.zeroFilled = true;
    e.plainBytes = 1000000;
    const std::vector<std::uint8_t> stored = synthesizeEntry(DataPack{}, 0, e, 0, key, {}, fixedNonce);
    ASSERT_EQ(stored.size(), 1000000u);
    std::vector<std::uint8_t> plain(stored.size());
    // CTR mode XORs data with a keystream, so encrypted zeros are the keystream itself and a
    // second XOR from offset 0 must give zeros again. No waveform is needed, hence the empty pack.
    aesCtrXor(key, e.nonce.data(), 0, stored.data(), plain.data(), plain.size());
    EXPECT_EQ(plain, std::vector<std::uint8_t>(1000000, 0));
    std::uint8_t digest[32];
    sha256OrThrow(stored, digest);
    EXPECT_EQ(std::memcmp(digest, e.digest.data(), 32), 0);
}

// Two entries under one key and nonce would share a keystream, and XORing them would cancel it
// out. A failed nonce source therefore has to stop the entry with an exception instead of leaving
// the plan's old nonce in use.
TEST(StoredEntry, NoEntryIsMadeWithoutAFreshNonce) {
    ContainerEntryPlan e;
    e.frames = 10;
    EXPECT_THROW(synthesizeEntry(DataPack{}, 0, e, 0, schedule(), {},
                                 [](std::array<std::uint8_t, 12>&) { return false; }),
                 std::runtime_error);
}
