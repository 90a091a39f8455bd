#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <random>
#include <tuple>

#include "common/snc2_encoder.h"
#include "player/samples/snc2_decoder.h"
#include "tests/support/common/test_signals.h"
#include "tests/support/samples/scoped_sample_reading.h"

namespace sonnarius::samples {
namespace {

using fixtures::SignalKind;

const std::uint8_t kKey[32] = {1,  2,  3,  4,  5,  6,  7,  8,  9,  10, 11, 12, 13, 14, 15, 16,
                               17, 18, 19, 20, 21, 22, 23, 24, 25, 26, 27, 28, 29, 30, 31, 32};

void referenceXor(const void* schedule, const std::uint8_t* nonce, std::uint64_t offset, const std::uint8_t* src,
                  std::uint8_t* dst, std::size_t n) {
    fixtures::referenceCtrXor(static_cast<const std::uint8_t*>(schedule), nonce, offset, src, dst, n);
}

Snc2Cipher testCipher() {
    Snc2Cipher c;
    c.xorFn = referenceXor;
    c.schedule = kKey;
    for (std::size_t i = 0; i < c.nonce.size(); ++i) c.nonce[i] = static_cast<std::uint8_t>(0xA0 + i);
    return c;
}

// Tables whose payload is encrypted the way container entries store it.
Snc2Tables encryptedTables(const fixtures::StereoSignal& s) {
    Snc2Tables t = buildSnc2Tables(encodeSnc2Stereo(s.left, s.right));
    testCipher().apply(0, t.payload.get(), t.payload.get(), t.payloadSize);
    return t;
}

// A fresh SampleReading that allows the vector path or not.
class VectorPathGuard {
public:
    explicit VectorPathGuard(bool on) : reading_(setupWith(on)) {}

private:
    static SampleReadingSetup setupWith(bool on) {
        SampleReadingSetup setup;
        setup.snc2VectorPath = on;
        return setup;
    }
    fixtures::ScopedSampleReading reading_;
};

// frames × signal × vector path: every range read gives the plain bytes back.
class Snc2RoundTrip : public ::testing::TestWithParam<std::tuple<std::size_t, SignalKind, bool>> {};

TEST_P(Snc2RoundTrip, RangesDecodeToThePlainBytes) {
    const auto [frames, kind, vector] = GetParam();
    VectorPathGuard path(vector);
    const auto signal = fixtures::makeSignal(kind, frames, 7);
    const auto pcm = fixtures::toPcm24(signal);
    const Snc2Tables t = encryptedTables(signal);
    ASSERT_EQ(validateSnc2Tables(t), "");
    const Snc2Cipher cipher = testCipher();

    std::vector<std::uint8_t> whole(pcm.size());
    readSnc2Bytes(t, cipher, 0, whole.data(), whole.size());
    ASSERT_EQ(whole, pcm);

    std::mt19937 rng(static_cast<std::uint32_t>(frames));
    for (int i = 0; i < 40; ++i) {
        const std::size_t a = rng() % pcm.size();
        const std::size_t n = std::min<std::size_t>(pcm.size() - a, 1 + rng() % 20000);
        std::vector<std::uint8_t> got(n);
        readSnc2Bytes(t, cipher, a, got.data(), n);
        ASSERT_TRUE(std::equal(got.begin(), got.end(), pcm.begin() + a)) << "bytes " << a << "+" << n;

        const std::size_t first = rng() % frames;
        const std::size_t count = std::min<std::size_t>(frames - first, 1 + rng() % 1024);
        std::vector<float> left(count + 16), right(count + 16);
        const std::size_t at = decodeSnc2Frames(t, cipher, first, count, left.data(), right.data(), nullptr, nullptr);
        ASSERT_EQ(at, first % 8);
        for (std::size_t k = 0; k < count; ++k) {
            ASSERT_EQ(left[at + k], static_cast<float>(signal.left[first + k]) / 8388608.0f);
            ASSERT_EQ(right[at + k], static_cast<float>(signal.right[first + k]) / 8388608.0f);
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Signals, Snc2RoundTrip,
                         ::testing::Combine(::testing::Values(1, 255, 256, 257, 2047, 2048, 2049, 70000),
                                            ::testing::Values(SignalKind::Silence, SignalKind::Ramp,
                                                              SignalKind::FullScaleJumps, SignalKind::FullScaleSquare,
                                                              SignalKind::WhiteNoise, SignalKind::OrganTone),
                                            ::testing::Bool()),
                         [](const auto& info) {
                             return std::to_string(std::get<0>(info.param)) + "_" +
                                    fixtures::signalName(std::get<1>(info.param)) +
                                    (std::get<2>(info.param) ? "_vector" : "_scalar");
                         });

TEST(Snc2Encoder, BitWriterPacksLeastSignificantBitFirst) {
    std::vector<std::uint8_t> bytes;
    const std::int32_t values[3] = {0b101, -1, 0b010};
    BitWriter(bytes).putBits(values, 3, 3);  // fields 101, 111, 010 from bit 0: 0b10111101, then 0b0
    EXPECT_EQ(bytes, (std::vector<std::uint8_t>{0xBD, 0x00}));
}

TEST(Snc2Encoder, SilenceBlockIsOrderZeroWidthOne) {
    const auto s = fixtures::makeSignal(SignalKind::Silence, 256);
    const Snc2Tables t = buildSnc2Tables(encodeSnc2Stereo(s.left, s.right));
    EXPECT_EQ(t.descriptors[0], 0x01);
    EXPECT_EQ(t.descriptors[8], 0x01);
    EXPECT_EQ(t.payloadSize, 2u * 38u);
    EXPECT_EQ(t.offsets[8], 38u);
}

TEST(Snc2Encoder, StraightRampIsOrderTwoWidthOneWithSeeds) {
    std::vector<std::int32_t> ramp(512);
    for (std::size_t i = 0; i < ramp.size(); ++i) ramp[i] = 1000 + 5 * static_cast<std::int32_t>(i);
    const Snc2Tables t = buildSnc2Tables(encodeSnc2Stereo(ramp, ramp));
    EXPECT_EQ(t.descriptors[1], 2 * 32 + 1);  // second block: seeds on the ramp, residuals all 0
    const std::uint8_t* block = t.payload.get() + t.offsets[1];
    const std::int32_t seed1 = block[0] | (block[1] << 8) | (block[2] << 16);
    const std::int32_t seed2 = block[3] | (block[4] << 8) | (block[5] << 16);
    EXPECT_EQ(seed1, ramp[255]);
    EXPECT_EQ(seed2, ramp[254]);
    EXPECT_TRUE(std::all_of(block + 6, block + 38, [](std::uint8_t b) { return b == 0; }));
}

TEST(Snc2Encoder, LowerOrderWinsOnEqualWidths) {
    // Values 0/1 alternating: order 0 and 1 need 2 bits, order 2 needs 3: order 0 is kept.
    std::vector<std::int32_t> x(256);
    for (std::size_t i = 0; i < x.size(); ++i) x[i] = static_cast<std::int32_t>(i % 2);
    const Snc2Tables t = buildSnc2Tables(encodeSnc2Stereo(x, x));
    EXPECT_EQ(t.descriptors[0], 0 * 32 + 2);
}

TEST(Snc2Encoder, ShortLastGroupLeavesItsUnusedSlotsEmpty) {
    const auto s = fixtures::makeSignal(SignalKind::WhiteNoise, 2049);
    const Snc2Tables t = buildSnc2Tables(encodeSnc2Stereo(s.left, s.right));
    ASSERT_EQ(t.slotCount(), 32u);
    EXPECT_NE(t.descriptors[16], 0);
    EXPECT_NE(t.descriptors[24], 0);
    for (std::size_t slot : {17, 18, 19, 20, 21, 22, 23, 25, 26, 27, 28, 29, 30, 31}) {
        EXPECT_EQ(t.descriptors[slot], 0) << slot;
        EXPECT_EQ(t.offsets[slot], 0u) << slot;
    }
    // A one-frame sample: its padded positions repeat that frame, its seeds are 0.
    const std::vector<std::int32_t> one{-12345};
    const Snc2Tables single = buildSnc2Tables(encodeSnc2Stereo(one, one));
    ASSERT_EQ(single.slotCount(), 16u);
    std::uint8_t frame[6];
    readSnc2Bytes(single, Snc2Cipher{}, 0, frame, 6);
    EXPECT_EQ(signExtend24(frame[0] | (frame[1] << 8) | (frame[2] << 16)), -12345);
    EXPECT_TRUE(std::all_of(single.payload.get(), single.payload.get() + 6, [](std::uint8_t b) { return b == 0; }));
}

TEST(Snc2Decoder, ResumedDecodeEqualsAFreshOne) {
    const auto s = fixtures::makeSignal(SignalKind::OrganTone, 9000, 3);
    const Snc2Tables t = encryptedTables(s);
    const Snc2Cipher cipher = testCipher();
    const int owner = 0;
    for (bool vector : {false, true}) {
        VectorPathGuard path(vector);
        Snc2DecodeState record;
        std::vector<std::uint8_t> a(6 * 1100), b(6 * 1100), fresh(6 * 1100);
        decodeSnc2Range(t, cipher, 1000, 700, a.data(), &record, &owner);
        ASSERT_EQ(record.owner, &owner);
        ASSERT_LE(record.position, 1697u);
        // The second piece starts 3 frames before the end of the first: it resumes.
        const std::size_t at = decodeSnc2Range(t, cipher, 1697, 1000, b.data(), &record, &owner);
        const std::size_t freshAt = decodeSnc2Range(t, cipher, 1697, 1000, fresh.data(), nullptr, nullptr);
        ASSERT_EQ(at, freshAt);
        EXPECT_TRUE(std::equal(b.begin() + at, b.begin() + at + 6000, fresh.begin() + at));
        const auto pcm = fixtures::toPcm24(s);
        EXPECT_TRUE(std::equal(b.begin() + at, b.begin() + at + 6000, pcm.begin() + 6 * 1697));
    }
}

TEST(Snc2Decoder, RecordOfAnotherOwnerOrSampleIsNotUsed) {
    const auto s = fixtures::makeSignal(SignalKind::WhiteNoise, 5000, 4);
    const auto other = fixtures::makeSignal(SignalKind::OrganTone, 5000, 5);
    const Snc2Tables t = buildSnc2Tables(encodeSnc2Stereo(s.left, s.right));
    const Snc2Tables u = buildSnc2Tables(encodeSnc2Stereo(other.left, other.right));
    const int owner = 0, stranger = 0;
    std::vector<std::uint8_t> buf(6 * 1100);
    const auto pcm = fixtures::toPcm24(other);
    for (const void* who : {static_cast<const void*>(&stranger), static_cast<const void*>(&owner)}) {
        Snc2DecodeState record;
        decodeSnc2Range(t, Snc2Cipher{}, 0, 1000, buf.data(), &record, &owner);  // record holds t's state
        const Snc2Tables& next = who == &owner ? u : t;
        const auto& expect = who == &owner ? pcm : fixtures::toPcm24(s);
        const std::size_t at = decodeSnc2Range(next, Snc2Cipher{}, 997, 100, buf.data(), &record, who);
        EXPECT_TRUE(std::equal(buf.begin() + at, buf.begin() + at + 600, expect.begin() + 6 * 997));
    }
}

TEST(Snc2Decoder, OutOfRangeRequestsWriteNothing) {
    const auto s = fixtures::makeSignal(SignalKind::Ramp, 300);
    const Snc2Tables t = buildSnc2Tables(encodeSnc2Stereo(s.left, s.right));
    std::vector<std::uint8_t> buf(6 * 1100, 0xEE);
    EXPECT_EQ(decodeSnc2Range(t, Snc2Cipher{}, 300, 1, buf.data(), nullptr, nullptr), 0u);
    EXPECT_EQ(decodeSnc2Range(t, Snc2Cipher{}, 0, 1025, buf.data(), nullptr, nullptr), 0u);
    EXPECT_EQ(decodeSnc2Range(t, Snc2Cipher{}, 200, 400, buf.data(), nullptr, nullptr), 0u);  // past block 1's end
    EXPECT_TRUE(std::all_of(buf.begin(), buf.end(), [](std::uint8_t b) { return b == 0xEE; }));
    // Padding up to the end of the last block is decodable (the decoded-block cache reads whole blocks).
    EXPECT_EQ(decodeSnc2Range(t, Snc2Cipher{}, 256, 256, buf.data(), nullptr, nullptr), 0u);
    EXPECT_NE(buf[0], 0xEE);
}

// Hands out the stored payload in plain and keeps what it was asked for.
class RecordingPayload final : public Snc2PayloadSource {
public:
    RecordingPayload(const Snc2Tables& t, const Snc2Cipher& cipher, bool fail = false)
        : stored_(t, cipher), fail_(fail) {}
    bool plainBytes(std::uint64_t begin, std::uint64_t end, std::uint8_t* out) override {
        calls.push_back({begin, end});
        return !fail_ && stored_.plainBytes(begin, end, out);
    }
    std::vector<std::pair<std::uint64_t, std::uint64_t>> calls;

private:
    Snc2StoredPayload stored_;
    bool fail_;
};

struct StagedCase {
    const char* name;
    std::uint64_t byte;
    std::size_t length;
    std::size_t scratch;
};

// Staged reads (the payload decrypted in long stretches, counter positioned anywhere in a
// 16-byte block) give the bytes of the run-by-run form, for starts and lengths at odd places,
// with the smallest scratch and a page-sized one, on both unpacking paths.
TEST(Snc2StagedRead, GivesTheBytesOfTheRunByRunForm) {
    constexpr std::size_t kFrames = 70000;
    const StagedCase cases[] = {
        {"whole sample, page scratch", 0, 6 * kFrames, kSnc2StagedPageScratch},
        {"whole sample, smallest scratch", 0, 6 * kFrames, kSnc2StagedMinScratch},
        {"one byte", 5, 1, kSnc2StagedMinScratch},
        {"mid-frame start, odd length", 6 * 1000 + 4, 6 * 3001 + 1, kSnc2StagedMinScratch},
        {"across a group boundary", 6 * 2040 + 1, 6 * 20 + 3, kSnc2StagedMinScratch},
        {"a page from its start", 6 * 16384, 6 * 16384, kSnc2StagedPageScratch},
        {"a page from a frame inside a block", 6 * 16500 + 3, 6 * 16384 - 7, kSnc2StagedPageScratch},
        {"long read, small scratch", 6 * 777 + 2, 6 * 40000 + 5, kSnc2StagedMinScratch + 4000},
        {"the last frames", 6 * (kFrames - 9) + 1, 6 * 9 - 1, kSnc2StagedPageScratch},
    };
    const Snc2Cipher cipher = testCipher();
    for (SignalKind kind : {SignalKind::WhiteNoise, SignalKind::OrganTone, SignalKind::FullScaleJumps}) {
        const auto signal = fixtures::makeSignal(kind, kFrames, 11);
        const auto pcm = fixtures::toPcm24(signal);
        const Snc2Tables t = encryptedTables(signal);
        for (bool vector : {false, true}) {
            VectorPathGuard path(vector);
            for (const StagedCase& c : cases) {
                SCOPED_TRACE(std::string(c.name) + " " + fixtures::signalName(kind) + (vector ? " vector" : " scalar"));
                std::vector<std::uint8_t> runs(c.length), staged(c.length, 0xEE), scratch(c.scratch, 0x55);
                readSnc2Bytes(t, cipher, c.byte, runs.data(), c.length);
                RecordingPayload payload(t, cipher);
                ASSERT_TRUE(
                    readSnc2BytesStaged(t, payload, c.byte, staged.data(), c.length, scratch.data(), scratch.size()));
                ASSERT_EQ(staged, runs);
                ASSERT_TRUE(std::equal(runs.begin(), runs.end(), pcm.begin() + static_cast<std::ptrdiff_t>(c.byte)));
                // Stretches follow each other without overlap beyond their edge blocks, and the
                // decrypted payload does not stay in the scratch.
                for (std::size_t i = 1; i < payload.calls.size(); ++i)
                    EXPECT_LT(payload.calls[i - 1].first, payload.calls[i].first);
                for (const auto& call : payload.calls) {
                    const std::size_t n = static_cast<std::size_t>(call.second - call.first);
                    ASSERT_LE(n + kSnc2StagedSlack, scratch.size());
                    EXPECT_TRUE(std::all_of(scratch.begin(), scratch.begin() + static_cast<std::ptrdiff_t>(n),
                                            [](std::uint8_t b) { return b == 0; }));
                }
            }
        }
    }
}

// A page read from its first frame with a page-sized scratch decrypts its payload in one call,
// over exactly the page's blocks.
TEST(Snc2StagedRead, DecryptsAPageInOnePass) {
    const auto signal = fixtures::makeSignal(SignalKind::WhiteNoise, 3 * 16384 + 100, 2);
    const Snc2Tables t = encryptedTables(signal);
    std::vector<std::uint8_t> out(6 * 16384), scratch(kSnc2StagedPageScratch);
    RecordingPayload payload(t, testCipher());
    ASSERT_TRUE(readSnc2BytesStaged(t, payload, 6 * 16384, out.data(), out.size(), scratch.data(), scratch.size()));
    ASSERT_EQ(payload.calls.size(), 1u);
    EXPECT_EQ(payload.calls[0].first, t.offsets[snc2Slot(0, 16384)]);
    EXPECT_EQ(payload.calls[0].second, t.offsets[snc2Slot(0, 2 * 16384)]);
}

// A source that cannot hand out its bytes fails the read and leaves nothing in the scratch.
TEST(Snc2StagedRead, AFailingSourceFailsTheReadAndLeavesTheScratchWiped) {
    const auto signal = fixtures::makeSignal(SignalKind::OrganTone, 5000, 2);
    const Snc2Tables t = encryptedTables(signal);
    std::vector<std::uint8_t> out(6 * 5000), scratch(kSnc2StagedPageScratch, 0x55);
    RecordingPayload payload(t, testCipher(), true);
    EXPECT_FALSE(readSnc2BytesStaged(t, payload, 0, out.data(), out.size(), scratch.data(), scratch.size()));
    const std::size_t n = static_cast<std::size_t>(payload.calls.at(0).second - payload.calls.at(0).first);
    EXPECT_TRUE(std::all_of(scratch.begin(), scratch.begin() + static_cast<std::ptrdiff_t>(n),
                            [](std::uint8_t b) { return b == 0; }));
}

struct TableFault {
    const char* name;
    void (*apply)(Snc2Tables&);
    const char* message;
};

TEST(Snc2Validation, RefusesTablesThatWouldLeadOutsideThePayload) {
    const TableFault faults[] = {
        {"width 0", [](Snc2Tables& t) { t.descriptors[3] = 0x40; }, "bad descriptor in slot 3"},
        {"width 25", [](Snc2Tables& t) { t.descriptors[3] = 25; }, "bad descriptor in slot 3"},
        {"order 3", [](Snc2Tables& t) { t.descriptors[3] = 3 * 32 + 4; }, "bad descriptor in slot 3"},
        {"bit 7", [](Snc2Tables& t) { t.descriptors[3] |= 0x80; }, "bad descriptor in slot 3"},
        {"offset past payload", [](Snc2Tables& t) { t.offsets[9] = static_cast<std::uint32_t>(t.payloadSize); },
         "block of slot 9 outside the payload"},
        {"block end past payload", [](Snc2Tables& t) { t.offsets[9] = static_cast<std::uint32_t>(t.payloadSize - 10); },
         "block of slot 9 outside the payload"},
        {"used unused slot", [](Snc2Tables& t) { t.descriptors[20] = 1; }, "unused slot 20 is not empty"},
        {"offset in unused slot", [](Snc2Tables& t) { t.offsets[31] = 4; }, "unused slot 31 is not empty"},
        {"slot count",
         [](Snc2Tables& t) {
             t.descriptors.resize(48);
             t.offsets.resize(48);
         },
         "slot count does not match the frame count"},
        {"frame count", [](Snc2Tables& t) { t.frames = 4097; }, "slot count does not match the frame count"},
        // Within one group of 2^64 the group count once wrapped to zero and empty tables passed.
        {"frames near 2^64, no slots",
         [](Snc2Tables& t) {
             t.frames = 0xFFFFFFFFFFFFF801ull;
             t.descriptors.clear();
             t.offsets.clear();
         },
         "frame count 18446744073709549569 beyond what the tables can hold"},
        {"frames 2^64-1", [](Snc2Tables& t) { t.frames = 0xFFFFFFFFFFFFFFFFull; },
         "frame count 18446744073709551615 beyond what the tables can hold"},
        {"frames one past the limit", [](Snc2Tables& t) { t.frames = kSnc2MaxFrames + 1; },
         "frame count 549755811841 beyond what the tables can hold"},
        {"payload 4 GiB", [](Snc2Tables& t) { t.payloadSize = std::uint64_t{1} << 32; }, "payload of 4 GiB or more"},
    };
    const auto s = fixtures::makeSignal(SignalKind::WhiteNoise, 2049, 9);
    for (const auto& fault : faults) {
        Snc2Tables t = buildSnc2Tables(encodeSnc2Stereo(s.left, s.right));
        ASSERT_EQ(validateSnc2Tables(t), "");
        fault.apply(t);
        EXPECT_EQ(validateSnc2Tables(t), fault.message) << fault.name;
    }
}

// Random damage to the tables is either refused by the validation or decodes inside the buffers.
TEST(Snc2Validation, DamagedTablesNeverLeadTheDecoderAstray) {
    const auto s = fixtures::makeSignal(SignalKind::OrganTone, 5000, 2);
    const Snc2Tables clean = buildSnc2Tables(encodeSnc2Stereo(s.left, s.right));
    std::mt19937 rng(42);
    int refused = 0;
    for (int round = 0; round < 400; ++round) {
        Snc2Tables t = clean;
        t.payload = allocateSnc2Payload(clean.payloadSize);
        std::memcpy(t.payload.get(), clean.payload.get(), clean.payloadSize);
        for (int flips = 1 + rng() % 3; flips > 0; --flips) {
            const std::size_t where = rng() % (t.slotCount() * 5 + t.payloadSize);
            const auto bit = static_cast<std::uint8_t>(1u << (rng() % 8));
            if (where < t.slotCount())
                t.descriptors[where] ^= bit;
            else if (where < t.slotCount() * 5)
                reinterpret_cast<std::uint8_t*>(t.offsets.data())[where - t.slotCount()] ^= bit;
            else
                t.payload[where - t.slotCount() * 5] ^= bit;
        }
        if (!validateSnc2Tables(t).empty()) {
            ++refused;
            continue;
        }
        std::vector<std::uint8_t> out(s.frames() * 6);
        readSnc2Bytes(t, Snc2Cipher{}, 0, out.data(), out.size());
    }
    EXPECT_GT(refused, 0);
}

}  // namespace
}  // namespace sonnarius::samples
