#pragma once
#include <array>
#include <cstdint>

#include "player/engine/voice/voice_slot.h"

// Levels of sounding pipes in 24 critical bands, for judging which release tails louder sound
// masks.
namespace sonnarius::engine::polyphony {

inline constexpr std::size_t kBands = 24;
using BandLevels = std::array<float, kBands>;

// Upper edges of the bands in Hz.
inline constexpr std::array<double, kBands> kBandUpperEdgesHz{100,  200,  300,  400,  510,  630,  770,   920,
                                                              1080, 1270, 1480, 1720, 2000, 2320, 2700,  3150,
                                                              3700, 4400, 5300, 6400, 7700, 9500, 12000, 15500};

// A sample set's recorded band profile: per variant (0 main layer, 1 R0, 2 R1, 3 R2) a level in
// quarter decibels and 24 attenuations in half decibels (0 = the loudest band, 255 = silent).
struct BandProfileData {
    std::uint8_t variantMask = 0;  // bit v: variant v present
    std::array<std::int8_t, 4> levelQuarterDb{};
    std::array<std::array<std::uint8_t, kBands>, 4> attenuation{};
};

// What the profile of one slot is computed from, gathered by whoever knows the sample sets.
struct VoiceBandInput {
    // Per perspective: whether it has a sample set, and that set's recorded profile (may be null).
    std::array<bool, voice::kPerspectives> hasSet{};
    std::array<const BandProfileData*, voice::kPerspectives> profile{};
    // Per perspective the release layer its player plays: −1 none (or no player), 0..2 R0..R2,
    // 3 another layer.
    std::array<std::int8_t, voice::kPerspectives> releaseLayer{-1, -1, -1};
    float mainPitch = 0;  // MIDI pitch of the first set's main layer; ≤ 0 unknown
    bool held = false;
    double level = 0;
};

// The amplitude factor of an attenuation byte: 10^(−j/40), 0 for 255.
float bandAttenuation(std::uint8_t j);

// Fills `out` and, when the profile came from a recorded one, returns true. `dominantBand`
// (255 = unknown) is updated: from the recorded profile, or, only while unknown, from the pipe's
// fundamental.
bool computeVoiceBandProfile(const VoiceBandInput& input, std::uint8_t& dominantBand, BandLevels& out) noexcept;

// Where the manager finds a slot's band input (the loaded sample sets, or a test's table).
class VoiceBandSource {
public:
    virtual ~VoiceBandSource() = default;
    virtual VoiceBandInput bandInput(const voice::VoiceSlot& slot) const noexcept = 0;
};

// Without recorded profiles: the slot's level at the fundamental of its pipe's MIDI note
// (key index + 36).
class FundamentalBandSource final : public VoiceBandSource {
public:
    VoiceBandInput bandInput(const voice::VoiceSlot& slot) const noexcept override;
};

// Per band the loudest level, its owner slot and the second-loudest level.
struct BandStats {
    std::array<double, kBands> highest{};
    std::array<double, kBands> second{};
    std::array<std::int32_t, kBands> owner{};
    std::uint32_t profiled = 0;

    BandStats() { reset(); }
    // Levels to 0 and owners to −1; the profiled count is left to its owner.
    void reset();
    void add(std::int32_t slot, const BandLevels& levels);
    // As add for levels that are zero outside `band`.
    void addOne(std::int32_t slot, std::size_t band, const BandLevels& levels);
    // Folds another summary in (a worker's into the merged one).
    void merge(const BandStats& other);
};

}  // namespace sonnarius::engine::polyphony
