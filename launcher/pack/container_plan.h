#pragma once
#include <array>
#include <cstdint>
#include <map>
#include <string>
#include <tuple>
#include <utility>
#include <vector>

#include "launcher/pack/data_pack.h"

// How the pack's sample records become entries of the test container. When the records at their
// recorded lengths would come to more than the planned size, records of one class (release flag,
// length in whole 8192-frame pages) share a few synthesised entries ("variants"), so the
// container's distinct data comes to just above the target while the player still sees every
// sample under its own name. All functions are pure and may run on any thread.
namespace sonnarius::pack {

inline constexpr std::uint64_t kPageFrames = 8192;
inline constexpr std::uint64_t kPageBytes = kPageFrames * 6;  // 49,152 bytes of stereo PCM24
inline constexpr double kDefaultMainRatio = 0.53;
inline constexpr double kDefaultReleaseRatio = 0.22;

// Stored snc2 bytes (tables and payload) per byte of PCM, by [group][kMainWave or kReleaseWave].
using Snc2Ratios = std::array<std::array<double, 2>, 2>;

struct ContainerPlan {
    bool oneEntryPerSample = true;      // every record its own entry at its recorded length
    std::uint32_t variantsPerClass = 0;  // otherwise: distinct entries per class (below 1 counts as 1)
};

// Number of records per class (release flag, paged frame count), ordered by flag, then length.
using SampleClasses = std::map<std::pair<bool, std::uint64_t>, std::uint64_t>;

// The smallest multiple of 8192 that is not below `frames`.
std::uint64_t pagedFrames(std::uint64_t frames);

// Encodes every non-empty waveform in full; an empty main waveform counts 0.53, an empty release
// waveform 0.22. Throws only what the encoder throws for a waveform it cannot code.
Snc2Ratios estimateSnc2Ratios(const DataPack& pack);

// frames x 6 x ratio + ceil(frames / 2048) x 80 + 32: payload, one descriptor byte and one offset
// per block, and the entry header.
double estimateEntryBytes(std::uint64_t frames, double ratio);
double estimatePlanBytes(const SampleClasses& classes, double fixedBytes, int group, const Snc2Ratios& ratios,
                         std::uint64_t cap);

// One entry per record when the records fit within 2 % above targetGiB (2^30 bytes each), else
// the smallest variant count whose estimate reaches the target. Records whose metadata does not
// parse are left out here (the writer refuses them).
ContainerPlan planContainer(const DataPack& pack, int group, double targetGiB, const Snc2Ratios& ratios);

// Rewrites the "data" chunk size (the header's last 4 bytes) and the RIFF size of a sample's
// WAVE header. False when the header is shorter than 20 bytes, does not end in a "data" chunk
// header, or a size does not fit 32 bits.
bool patchWaveSizes(std::vector<std::uint8_t>& waveHeader, std::uint64_t newDataBytes, std::uint64_t trailerBytes);

// One entry of the test container.
struct ContainerEntryPlan {
    std::uint64_t frames = 0;
    bool release = false;
    bool zeroFilled = false;      // no audio: the record's metadata is not of kind 1
    std::uint64_t plainBytes = 0;  // frames x 6, or the recorded audio size of a zero-filled entry
    float releaseLength = kPackNaN;
    float releaseDecay = kPackNaN;
    std::array<float, 8> decayTimes{kPackNaN, kPackNaN, kPackNaN, kPackNaN,
                                    kPackNaN, kPackNaN, kPackNaN, kPackNaN};
    std::uint64_t offset = 0;       // set by the writer
    std::uint64_t storedBytes = 0;  // set by the synthesis
    std::array<std::uint8_t, 12> nonce{};
    std::array<std::uint8_t, 32> digest{};
};

// What one sample record's directory entry refers to.
struct SampleEntryRef {
    std::size_t entry = 0;
    std::vector<std::uint8_t> metadata;  // as the directory stores it
    std::uint64_t plainBytes = 0;
};

struct EntryAssignment {
    std::vector<ContainerEntryPlan> entries;
    std::vector<SampleEntryRef> samples;  // one per record of pack.samples(group), in order
    std::string error;                    // empty when every record was assigned
};

// Pages every PCM record (kind 1) to whole 8192-frame pages and lets the n-th record of a class
// share the entry of variant n mod V; records of other kinds, and every record when the plan says
// so, get entries of their own at their recorded lengths. A record whose metadata does not parse
// ends the assignment with "invalid metadata in data pack: <name>"; one whose entry would hold
// 4 GiB or more with "sample of 4 GiB or more in data pack: <name>" (the counter mode and the
// entry tables count bytes in 32 bits).
EntryAssignment assignContainerEntries(const DataPack& pack, int group, const ContainerPlan& plan);

}  // namespace sonnarius::pack
