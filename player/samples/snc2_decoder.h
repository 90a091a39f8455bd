#pragma once
#include <array>
#include <cstddef>
#include <cstdint>

#include "common/snc2_tables.h"
#include "player/samples/snc2_channel_state.h"

// Decoders of snc2 tables. They expect tables that passed validateSnc2Tables (the loaders check
// every table that comes from a file) and never allocate, lock or throw: render workers call them.
namespace sonnarius::samples {

// How a payload is stored: combined with a counter-mode keystream (xorFn set), or plain.
struct Snc2Cipher {
    using XorFn = void (*)(const void* schedule, const std::uint8_t* nonce, std::uint64_t offset,
                           const std::uint8_t* source, std::uint8_t* destination, std::size_t length);
    XorFn xorFn = nullptr;
    const void* schedule = nullptr;
    std::array<std::uint8_t, 12> nonce{};

    void apply(std::uint64_t offset, const std::uint8_t* source, std::uint8_t* destination, std::size_t length) const {
        xorFn(schedule, nonce.data(), offset, source, destination, length);
    }
};

// A caller's resume record. It is matched on the caller (owner) and on the tables, so a player
// that moves on to another sample never continues from the previous sample's state.
struct Snc2DecodeState {
    const void* owner = nullptr;
    const Snc2Tables* tables = nullptr;
    std::uint64_t position = 0;
    Snc2ChannelState channel[2];
};

inline constexpr std::size_t kSnc2MaxRangeFrames = 1024;
inline constexpr std::size_t kSnc2RangeBufferValues = 1056;
// The values decodeSnc2Frames writes past `count`: it decodes from the multiple of 8 at or below
// the first frame to the one at or above the end, up to 7 more on either side.
inline constexpr std::size_t kSnc2FramesSlack = 16;
static_assert(kSnc2FramesSlack >= 2 * 7, "a range widened to multiples of 8 on both sides");
static_assert(kSnc2RangeBufferValues >= kSnc2MaxRangeFrames + kSnc2FramesSlack, "the widest range fits");

// Samples [start, end) of one channel into out (start and end multiples of 8). With a resume state
// the decode begins at resumePosition (<= start, inside start's block or earlier in the channel);
// otherwise at the start of start's block. With a capture position and stateOut, the state there is stored.
void decodeSnc2Blocks(const Snc2Tables& tables, const Snc2Cipher& cipher, unsigned channel, std::uint64_t start,
                      std::uint64_t end, const Snc2ChannelState* resume, std::uint64_t resumePosition,
                      std::int32_t* out, Snc2ChannelState* stateOut, std::uint64_t capturePosition);

// Frames from the multiple of 8 at or below first to the multiple of 8 at or above first + count
// (count 1..1024, ending inside the last block) as PCM24 frames; returns the byte offset of frame
// first in out. A request outside those limits writes nothing and returns 0.
std::size_t decodeSnc2Range(const Snc2Tables& tables, const Snc2Cipher& cipher, std::uint64_t first, std::size_t count,
                            std::uint8_t* out, Snc2DecodeState* record, const void* owner);

// As decodeSnc2Range into two float buffers (sample × 2^-23) of count + kSnc2FramesSlack values;
// returns first mod 8.
std::size_t decodeSnc2Frames(const Snc2Tables& tables, const Snc2Cipher& cipher, std::uint64_t first, std::size_t count,
                             float* left, float* right, Snc2DecodeState* record, const void* owner);

// Plain PCM24 bytes [bytePosition, bytePosition + length) of the sample, in pieces of at most 1024
// frames with one resume record. The caller has checked the range against frames × 6.
void readSnc2Bytes(const Snc2Tables& tables, const Snc2Cipher& cipher, std::uint64_t bytePosition,
                   std::uint8_t* destination, std::size_t length);

// Hands out payload bytes in plain for a staged read.
class Snc2PayloadSource {
public:
    // Payload bytes [begin, end) in plain into out; false (or an exception) when they cannot be had.
    virtual bool plainBytes(std::uint64_t begin, std::uint64_t end, std::uint8_t* out) = 0;

protected:
    ~Snc2PayloadSource() = default;
};

// The payload held in memory, decrypted with the tables' cipher.
class Snc2StoredPayload final : public Snc2PayloadSource {
public:
    Snc2StoredPayload(const Snc2Tables& tables, const Snc2Cipher& cipher) : tables_(tables), cipher_(cipher) {}
    bool plainBytes(std::uint64_t begin, std::uint64_t end, std::uint8_t* out) override;

private:
    const Snc2Tables& tables_;
    Snc2Cipher cipher_;
};

// Bytes a staged read keeps after the payload it decrypted, and the scratch sizes: the least
// that serves any read (1024 frames from a block start, across a group boundary: 22 blocks of
// the widest kind) and one that takes a whole page of 16,384 frames in one stretch.
inline constexpr std::size_t kSnc2StagedSlack = 32;
inline constexpr std::size_t kSnc2WidestBlockBytes = kSnc2SeedBytes + 32 * kSnc2MaxWidth;
inline constexpr std::size_t kSnc2StagedMinScratch = 22 * kSnc2WidestBlockBytes + kSnc2StagedSlack;
inline constexpr std::size_t kSnc2StagedPageScratch = 8 * 16 * kSnc2WidestBlockBytes + kSnc2StagedSlack;

// As readSnc2Bytes, but in stretches as long as scratch allows: each stretch's payload (from the
// block of its first frame to the blocks of its last) is taken in plain from source in one call,
// so counter-mode decryption runs once over contiguous bytes instead of once per run of steps,
// then decoded from scratch, which is wiped afterwards. Gives the same bytes as readSnc2Bytes.
// False when source failed (destination then holds part of the range); what source throws
// passes through. Not for render threads: sources may wait for the disk.
bool readSnc2BytesStaged(const Snc2Tables& tables, Snc2PayloadSource& source, std::uint64_t bytePosition,
                         std::uint8_t* destination, std::size_t length, std::uint8_t* scratch, std::size_t scratchSize);

// The 256-bit unpacking path is used when the processor has AVX2 and the installed SampleReading
// allows it (SampleReadingSetup::snc2VectorPath, on by default).
bool snc2VectorPathActive();

}  // namespace sonnarius::samples
