/*
 * Decodes snc2 blocks, which store residuals with a width and a prediction order per channel and
 * block, into 24-bit stereo audio. decodeChannel is the core: it locates payload bytes through a
 * PayloadView, decrypts them run by run when there is a cipher, and passes them to the scalar or
 * AVX2 step kernel. decodeRangeValues runs it for both channels over a range widened to whole
 * steps of 8 samples, and its callers turn the values into bytes or floats. Longer byte reads go
 * piece by piece, with a Snc2DecodeState carrying the decoder state across; the staged read first
 * decrypts a whole stretch into scratch.
 */
#include "player/samples/snc2_decoder.h"

#include <algorithm>
#include <array>
#include <atomic>
#include <cstring>

#include "common/byte_order.h"
#include "common/pcm24.h"
#include "platform/hmac_sha256.h"
#include "player/samples/installed_reading.h"
#include "player/samples/sample_reading_setup.h"
#include "player/samples/snc2_steps.h"

namespace sonnarius::samples {

namespace snc2 {

// Each step takes 8 residuals of `width` bits, exactly `width` bytes, and adds them to the
// prediction. The sums run in unsigned arithmetic so that they wrap instead of overflowing a
// signed type. `src` must be readable a few bytes past the last step, because fields are loaded as
// 4-byte words: at width 1 the load covers 3 bytes beyond the step's single byte.
void decodeStepsScalar(const std::uint8_t* src, unsigned steps, unsigned width, unsigned order, Snc2ChannelState& state,
                       std::int32_t* out) {
    auto s = static_cast<std::uint32_t>(state.sample);
    auto d = static_cast<std::uint32_t>(state.difference);
    for (unsigned k = 0; k < steps; ++k, src += width, out += 8) {
        for (unsigned i = 0; i < 8; ++i) {
            std::int32_t r = 0;
            // Width 0 stores no bytes and means residuals of zero; the shift by 32 - width would
            // also be undefined for it.
            if (width > 0) {
                const unsigned bit = i * width;
                std::uint32_t word;
                std::memcpy(&word, src + bit / 8, 4);
                // The left shift drops the bits above the field and the arithmetic right shift
                // extends its sign. At width 5, field 3 starts at bit 15, so the word is loaded
                // from byte 1 and shifted down by 7; a field of 11111 becomes -1. A 24-bit field
                // after a shift of up to 7 still fits the 32-bit word.
                r = static_cast<std::int32_t>((word >> (bit % 8)) << (32 - width)) >> (32 - width);
            }
            const auto u = static_cast<std::uint32_t>(r);
            // Order 2 predicts a constant slope, order 1 repeats the last sample, and otherwise
            // the residual is the sample itself.
            if (order == 2) {
                d += u;
                s += d;
            } else if (order == 1) {
                s += u;
            } else {
                s = u;
            }
            out[i] = signExtend24(s);
        }
        // The state is rebuilt from the last two outputs whatever the order was, so a following
        // block of another order can continue from it. It also takes up the 24-bit wrap that
        // signExtend24 applied.
        s = static_cast<std::uint32_t>(out[7]);
        d = s - static_cast<std::uint32_t>(out[6]);
    }
    state.sample = static_cast<std::int32_t>(s);
    state.difference = static_cast<std::int32_t>(d);
}

namespace {
// Computed at compile time: the tables depend on the field width alone.
constexpr std::array<UnpackTable, kSnc2MaxWidth + 1> makeUnpackTables() {
    std::array<UnpackTable, kSnc2MaxWidth + 1> tables{};
    for (unsigned w = 1; w <= kSnc2MaxWidth; ++w) {
        UnpackTable& t = tables[w];
        // Fields 4 to 7 are indexed from this byte, which keeps every shuffle index small enough
        // for a 16-byte half. At width 24, field 7 starts at byte 21, less 12 gives 9, so its four
        // indices are 9 to 12. At width 5 the offset is 2, and field 4 (bit 20) gets indices 0 to
        // 3 and a shift of 4.
        t.highHalfOffset = (4 * w) / 8;
        for (unsigned i = 0; i < 8; ++i) {
            const unsigned bit = i * w;
            const unsigned base = i < 4 ? 0 : t.highHalfOffset;
            for (unsigned b = 0; b < 4; ++b) t.shuffle[4 * i + b] = static_cast<std::uint8_t>(bit / 8 - base + b);
            t.shift[i] = bit % 8;
        }
    }
    return tables;
}
constexpr std::array<UnpackTable, kSnc2MaxWidth + 1> kUnpackTables = makeUnpackTables();
}  // namespace

const UnpackTable* buildSnc2UnpackTables() { return kUnpackTables.data(); }

bool cpuHasAvx2() {
    // The static is initialised once, so later calls only read the stored answer.
    static const bool has = __builtin_cpu_supports("avx2");
    return has;
}

}  // namespace snc2

namespace {

// Largest decrypted piece: 32 steps of 24 bytes, plus the kernels' read slack.
constexpr std::size_t kStepBytesMax = 32 * kSnc2MaxWidth;
constexpr std::size_t kKernelSlack = 32;

std::uint64_t floor8(std::uint64_t v) { return v & ~std::uint64_t{7}; }
// Rounds up to a whole step: 1031 becomes 1032, and 1032 stays.
std::uint64_t ceil8(std::uint64_t v) { return (v + 7) & ~std::uint64_t{7}; }

}  // namespace

bool snc2VectorPathActive() { return sampleReadingSetup().snc2VectorPath && snc2::cpuHasAvx2(); }

namespace {

// Where a decode finds its payload bytes: the stored payload (combined with the cipher run by
// run when there is one) or plain bytes a caller decrypted beforehand, starting at payload
// offset `begin`.
struct PayloadView {
    const std::uint8_t* bytes;
    // Table offsets count from the start of the payload, so each access subtracts this before
    // indexing `bytes`.
    std::uint64_t begin;
    const Snc2Cipher* cipher;  // null: the bytes are plain
};

PayloadView storedPayload(const Snc2Tables& t, const Snc2Cipher& cipher) {
    return {t.payload.get(), 0, cipher.xorFn != nullptr ? &cipher : nullptr};
}

// Decodes samples [start, end) of one channel into `out`. start, end, resumePosition and a nonzero
// capturePosition must be multiples of 8, since the loop advances by whole steps and a shorter
// remainder would give a count of 0. A resume position must not lie after start.
void decodeChannel(const Snc2Tables& t, const PayloadView& view, unsigned channel, std::uint64_t start,
                   std::uint64_t end, const Snc2ChannelState* resume, std::uint64_t resumePosition, std::int32_t* out,
                   Snc2ChannelState* stateOut, std::uint64_t capturePosition) {
    const snc2::StepsFn steps = snc2VectorPathActive() ? snc2::decodeStepsAvx2 : snc2::decodeStepsScalar;
    alignas(32) std::uint8_t plain[kStepBytesMax + kKernelSlack];
    alignas(32) std::int32_t scratch[kSnc2BlockSamples];

    Snc2ChannelState state;
    std::uint64_t position;
    if (resume != nullptr) {
        state = *resume;
        position = resumePosition;
    } else {
        // Without a saved state decoding can begin only at a block start, where the seeds are
        // stored. seed1 acts as the sample just before the block and seed2 as the one before that,
        // which gives the first difference. Blocks entered later in the loop continue from the
        // running state and do not read their seeds.
        position = start / kSnc2BlockSamples * kSnc2BlockSamples;
        const std::uint64_t slot = snc2Slot(channel, position);
        std::uint8_t seeds[kSnc2SeedBytes];
        const std::uint8_t* seedBytes = view.bytes + (t.offsets[slot] - view.begin);
        if (view.cipher != nullptr) {
            view.cipher->apply(t.offsets[slot], seedBytes, seeds, kSnc2SeedBytes);
            seedBytes = seeds;
        }
        const std::int32_t seed1 = loadLeS24(seedBytes), seed2 = loadLeS24(seedBytes + 3);
        state.sample = seed1;
        state.difference =
            static_cast<std::int32_t>(static_cast<std::uint32_t>(seed1) - static_cast<std::uint32_t>(seed2));
    }
    const bool capturing = capturePosition != 0 && stateOut != nullptr;
    while (position < end) {
        const std::uint64_t s = (position / 8) % 32;
        // A run ends at the block's end, at `end`, at `start` or at the capture position,
        // whichever comes first, so that each run has one descriptor, one destination and no
        // capture point inside it. With 256-sample blocks, start 600 and end 1000, decoding begins
        // at 512: 11 steps go to scratch, then 21 steps reach 768 and 29 reach 1000.
        std::uint64_t count = std::min<std::uint64_t>(32 - s, (end - position) / 8);
        if (position < start) count = std::min(count, (start - position) / 8);
        if (capturing && position < capturePosition) count = std::min(count, (capturePosition - position) / 8);
        const std::uint64_t slot = snc2Slot(channel, position);
        const std::uint8_t descriptor = t.descriptors[slot];
        const unsigned w = snc2Width(descriptor);
        // Within a block the steps follow the seeds at `w` bytes each, so any step can be
        // addressed directly.
        const std::uint64_t at = std::uint64_t{t.offsets[slot]} + kSnc2SeedBytes + s * w;
        const std::uint8_t* src = view.bytes + (at - view.begin);
        if (view.cipher != nullptr && w > 0) {
            view.cipher->apply(at, src, plain, count * w);
            src = plain;
        }
        // Samples before start are decoded only to advance the state; they land in scratch and are
        // overwritten by the next such run.
        std::int32_t* dst = position < start ? scratch : out + (position - start);
        steps(src, static_cast<unsigned>(count), w, snc2Order(descriptor), state, dst);
        position += 8 * count;
        // The saved state is the one before sample capturePosition is decoded, which is what a
        // later call needs to resume there.
        if (capturing && position == capturePosition) *stateOut = state;
    }
}

}  // namespace

void decodeSnc2Blocks(const Snc2Tables& t, const Snc2Cipher& cipher, unsigned channel, std::uint64_t start,
                      std::uint64_t end, const Snc2ChannelState* resume, std::uint64_t resumePosition,
                      std::int32_t* out, Snc2ChannelState* stateOut, std::uint64_t capturePosition) {
    decodeChannel(t, storedPayload(t, cipher), channel, start, end, resume, resumePosition, out, stateOut,
                  capturePosition);
}

namespace {

// Shared part of the two range decoders: both channels of [s8, e8) into left and right.
bool decodeRangeValues(const Snc2Tables& t, const PayloadView& view, std::uint64_t first, std::size_t count,
                       std::int32_t* left, std::int32_t* right, Snc2DecodeState* record, const void* owner,
                       std::uint64_t& s8, std::uint64_t& e8) {
    // A refused range leaves the outputs and the record untouched.
    if (count == 0 || count > kSnc2MaxRangeFrames || first >= t.frames) return false;
    const std::uint64_t e = first + count;
    if (e > snc2DecodableEnd(t.frames)) return false;
    s8 = floor8(first);
    e8 = ceil8(e);
    // A record is used only for the same non-null owner and the same tables, and only from at most
    // 64 frames before s8. Otherwise decoding starts from the seeds of the block.
    const bool resume = record != nullptr && record->owner == owner && owner != nullptr && record->tables == &t &&
                        record->position <= s8 && s8 - record->position <= 64;
    // The capture point lies a little before the end, so that a next range starting as early as e
    // - 11 can still resume. For frames 1000 to 2024 it is floor8(2021) - 8 = 2008, and a range
    // starting at 2024 resumes 16 frames back. Requiring 24 frames puts it at s8 + 8 or later, so
    // at least one step is decoded before it and the capture in decodeChannel takes place.
    std::uint64_t capture = e < s8 + 24 ? 0 : floor8(e - 3) - 8;
    if (record == nullptr || capture < s8) capture = 0;
    Snc2ChannelState captured[2];
    for (unsigned c = 0; c < 2; ++c) {
        decodeChannel(t, view, c, s8, e8, resume ? &record->channel[c] : nullptr, resume ? record->position : 0,
                      c == 0 ? left : right, capture != 0 ? &captured[c] : nullptr, capture);
    }
    if (record != nullptr) {
        // Both channels share one position, so the record is replaced only after both are decoded.
        // Without a capture it is disowned, and the next range starts from block seeds.
        if (capture != 0) {
            record->owner = owner;
            record->tables = &t;
            record->position = capture;
            record->channel[0] = captured[0];
            record->channel[1] = captured[1];
        } else {
            record->owner = nullptr;
        }
    }
    return true;
}

// `out` receives the widened range from s8 to e8, so it needs room for more than `count` frames:
// 1024 frames from frame 7 fill 1032. The result is the byte offset of frame `first` in it, 0 also
// for a refused range.
std::size_t decodeRange(const Snc2Tables& t, const PayloadView& view, std::uint64_t first, std::size_t count,
                        std::uint8_t* out, Snc2DecodeState* record, const void* owner) {
    alignas(32) std::int32_t left[kSnc2RangeBufferValues];
    alignas(32) std::int32_t right[kSnc2RangeBufferValues];
    std::uint64_t s8 = 0, e8 = 0;
    if (!decodeRangeValues(t, view, first, count, left, right, record, owner, s8, e8)) return 0;
    const std::size_t n = e8 - s8;
    for (std::size_t i = 0; i < n; ++i) {
        storeLe24(out + 6 * i, left[i]);
        storeLe24(out + 6 * i + 3, right[i]);
    }
    return 6 * static_cast<std::size_t>(first - s8);
}

// Plain bytes [position, end) in pieces of at most 1024 frames, all with one resume record.
void readBytes(const Snc2Tables& t, const PayloadView& view, std::uint64_t position, std::uint64_t end,
               std::uint8_t* destination) {
    alignas(32) std::uint8_t buffer[6 * kSnc2RangeBufferValues];
    // The record's own address serves as owner, which is unique to this call. Each piece starts
    // where the previous one ended and so resumes near its end.
    Snc2DecodeState record;
    const std::uint64_t bytePosition = position;
    while (position < end) {
        const std::uint64_t first = position / 6;
        // Rounds up to cover partly wanted frames at both ends. For bytes 10 to 20, first is 1 and
        // frames is 3, which covers bytes 6 to 24; the copy then skips 4 bytes and takes 10.
        const std::uint64_t frames = std::min<std::uint64_t>((end - 6 * first + 5) / 6, kSnc2MaxRangeFrames);
        const std::size_t at = decodeRange(t, view, first, static_cast<std::size_t>(frames), buffer, &record, &record);
        const std::uint64_t from = std::max(position, 6 * first);
        const std::uint64_t to = std::min(6 * (first + frames), end);
        std::memcpy(destination + (position - bytePosition), buffer + at + (from - 6 * first), to - from);
        position = to;
    }
}

}  // namespace

std::size_t decodeSnc2Range(const Snc2Tables& t, const Snc2Cipher& cipher, std::uint64_t first, std::size_t count,
                            std::uint8_t* out, Snc2DecodeState* record, const void* owner) {
    return decodeRange(t, storedPayload(t, cipher), first, count, out, record, owner);
}

// As decodeSnc2Range, but with scaled floats: the output arrays start at the rounded-down frame,
// and the result is the index of `first` in them.
std::size_t decodeSnc2Frames(const Snc2Tables& t, const Snc2Cipher& cipher, std::uint64_t first, std::size_t count,
                             float* leftOut, float* rightOut, Snc2DecodeState* record, const void* owner) {
    alignas(32) std::int32_t left[kSnc2RangeBufferValues];
    alignas(32) std::int32_t right[kSnc2RangeBufferValues];
    std::uint64_t s8 = 0, e8 = 0;
    if (!decodeRangeValues(t, storedPayload(t, cipher), first, count, left, right, record, owner, s8, e8)) return 0;
    const std::size_t n = e8 - s8;
    for (std::size_t i = 0; i < n; ++i) {
        leftOut[i] = static_cast<float>(left[i]) * kPcm24Scale;
        rightOut[i] = static_cast<float>(right[i]) * kPcm24Scale;
    }
    return static_cast<std::size_t>(first - s8);
}

void readSnc2Bytes(const Snc2Tables& t, const Snc2Cipher& cipher, std::uint64_t bytePosition, std::uint8_t* destination,
                   std::size_t length) {
    const std::uint64_t end = bytePosition + length;
    if (length == 0) return;
    // The first test catches a sum that wrapped around.
    if (end < bytePosition || end > 6 * t.frames) {  // outside the sample: the callers check first
        std::memset(destination, 0, length);
        return;
    }
    readBytes(t, storedPayload(t, cipher), bytePosition, end, destination);
}

bool Snc2StoredPayload::plainBytes(std::uint64_t begin, std::uint64_t end, std::uint8_t* out) {
    const std::uint8_t* stored = tables_.payload.get() + begin;
    if (cipher_.xorFn != nullptr)
        cipher_.apply(begin, stored, out, static_cast<std::size_t>(end - begin));
    else
        std::memcpy(out, stored, static_cast<std::size_t>(end - begin));
    return true;
}

bool readSnc2BytesStaged(const Snc2Tables& t, Snc2PayloadSource& source, std::uint64_t bytePosition,
                         std::uint8_t* destination, std::size_t length, std::uint8_t* scratch,
                         std::size_t scratchSize) {
    const std::uint64_t end = bytePosition + length;
    if (length == 0) return true;
    if (end < bytePosition || end > 6 * t.frames) {  // outside the sample: the callers check first
        std::memset(destination, 0, length);
        return true;
    }
    std::uint64_t position = bytePosition;
    // Each stretch is decoded by its own readBytes call with a fresh record, so its payload must
    // begin at the block start that holds the seeds.
    while (position < end) {
        // A stretch of frames whose blocks, from the block the first frame lies in, fit the
        // scratch: halved until they do (1024 frames always fit the minimum scratch).
        const std::uint64_t first = position / 6;
        const std::uint64_t blockStart = first / kSnc2BlockSamples * kSnc2BlockSamples;
        std::uint64_t stretchEnd = (end + 5) / 6;
        Snc2Span span;
        for (;;) {
            span = snc2ByteSpan(t, blockStart, std::min(ceil8(stretchEnd), snc2DecodableEnd(t.frames)));
            if (!span.ok || span.end - span.begin + kSnc2StagedSlack <= scratchSize ||
                stretchEnd - first <= kSnc2MaxRangeFrames)
                break;
            // For example 10000 frames shrink to 5000, 2500, 1250 and then 1024, where the loop
            // stops whether they fit or not; the check below handles the latter.
            stretchEnd = first + std::max<std::uint64_t>(kSnc2MaxRangeFrames, (stretchEnd - first) / 2);
        }
        const std::uint64_t stretchBytesEnd = std::min(end, 6 * stretchEnd);
        std::uint8_t* out = destination + (position - bytePosition);
        if (!span.ok || span.end - span.begin + kSnc2StagedSlack > scratchSize) {
            // No blocks there (validated tables never give this) or a scratch below the minimum.
            std::memset(out, 0, static_cast<std::size_t>(stretchBytesEnd - position));
            position = stretchBytesEnd;
            continue;
        }
        // One pass over the stretch's whole payload: counter-mode decryption pays for a partial
        // block and a short tail per call, which per run of steps cost more than the runs.
        // The plain payload is wiped on every way out, a throwing source included.
        struct Wipe {
            std::uint8_t* bytes;
            std::size_t length;
            ~Wipe() { wipeBytes(bytes, length); }
        } wipe{scratch, static_cast<std::size_t>(span.end - span.begin)};
        // The wipe object already exists here, so bytes that a failing source wrote are cleared
        // too. On false, earlier stretches are already in the destination.
        if (!source.plainBytes(span.begin, span.end, scratch)) return false;
        std::memset(scratch + wipe.length, 0, kSnc2StagedSlack);  // the kernels' word loads read past the end
        // The null cipher marks the bytes as plain; passing the stored cipher would apply it a
        // second time.
        readBytes(t, PayloadView{scratch, span.begin, nullptr}, position, stretchBytesEnd, out);
        position = stretchBytesEnd;
    }
    return true;
}

}  // namespace sonnarius::samples
