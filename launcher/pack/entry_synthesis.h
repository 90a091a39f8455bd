#pragma once
#include <array>
#include <cstdint>
#include <functional>
#include <vector>

#include "common/aes_ctr.h"
#include "common/snc2_encoder.h"
#include "launcher/pack/container_plan.h"
#include "launcher/pack/data_pack.h"
#include "launcher/pack/pack_rate.h"

// The audio of the test container's entries: a main entry is a stretch of the pack's main
// waveform, a release entry one of the release recordings found in the release waveform, shaped
// to the sample's recorded decay. Each is coded with snc2 into the "P2S1" entry layout, its payload
// encrypted in counter mode under the build's content key, and the stored bytes hashed. Entries
// without audio are encrypted zero bytes of their recorded size.
namespace sonnarius::pack {

inline constexpr double kPackSampleRate = kPackRateHz;
inline constexpr std::uint64_t kAnalysisBlock = 480;  // 10 ms
inline constexpr double kFullScale = 8388607.0;
inline constexpr std::uint64_t kMainStartStep = 7919;
inline constexpr std::size_t kCtrStep = 1048576;
// The release envelope's levels in dB, one per decayTimes entry.
inline constexpr std::array<double, 8> kReleaseLevels{-30, -42, -54, -66, -78, -90, -102, -114};

// One release recording inside a release waveform: frames [start, end).
struct ReleaseSegment {
    std::uint64_t start = 0;
    std::uint64_t end = 0;
    bool operator==(const ReleaseSegment&) const = default;
};

// The largest |left[i]| and |right[i]| for start <= i < end; 0 for an empty range.
double blockPeak(const std::vector<std::int32_t>& left, const std::vector<std::int32_t>& right, std::uint64_t start,
                 std::uint64_t end);

// The release recordings of a release waveform: a 480-frame block opens a new one when it is not
// the first, its peak is above 1 % of full scale (-40 dB), more than ten times the previous
// block's (a jump of more than 20 dB) and it lies more than 24,000 frames (0.5 s) after the last
// start. Empty for an empty waveform.
std::vector<ReleaseSegment> findReleaseSegments(const std::vector<std::int32_t>& left,
                                                const std::vector<std::int32_t>& right);

// Fills a 12-byte nonce; false when no random bytes could be had.
using NonceSource = std::function<bool(std::array<std::uint8_t, 12>& nonce)>;
// The system's cryptographic generator.
bool randomNonce(std::array<std::uint8_t, 12>& nonce);

// The 32-bit samples of an entry before coding (exposed for tests of the shaping).
struct EntryAudio {
    std::vector<std::int32_t> left;
    std::vector<std::int32_t> right;
};
EntryAudio synthesizeEntryAudio(const DataPack& pack, int group, const ContainerEntryPlan& entry, std::uint64_t index,
                                const std::vector<ReleaseSegment>& segments);

// One worker's buffers, reused from entry to entry so that their memory is allocated once.
struct SynthesisScratch {
    EntryAudio audio;
    Snc2Encoded encoded;
};

// Any thread, several at once for different entries (each with its own scratch). The stored
// bytes of entry `index`, with the entry's nonce, storedBytes and digest set. Throws
// std::runtime_error when no nonce can be drawn or hashing fails, and what the encoder throws for
// a payload of 4 GiB or more.
std::vector<std::uint8_t> synthesizeEntry(const DataPack& pack, int group, ContainerEntryPlan& entry,
                                          std::uint64_t index, const AesKeySchedule& key,
                                          const std::vector<ReleaseSegment>& segments, const NonceSource& nonces,
                                          SynthesisScratch& scratch);
std::vector<std::uint8_t> synthesizeEntry(const DataPack& pack, int group, ContainerEntryPlan& entry,
                                          std::uint64_t index, const AesKeySchedule& key,
                                          const std::vector<ReleaseSegment>& segments, const NonceSource& nonces);

}  // namespace sonnarius::pack
