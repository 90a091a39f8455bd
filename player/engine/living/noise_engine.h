#pragma once
#include <array>
#include <atomic>
#include <cstdint>
#include <filesystem>
#include <map>
#include <span>
#include <string>
#include <vector>

#include "player/logic/voice_seams.h"
#include "player/organ/noise_config.h"

namespace sonnarius::snstream {
class SourceDataProvider;
}

// The organ's noises (blower, key, stop and effect noises): every sample resident at the output
// rate, started and stopped on control edges, mixed into named noise buses.
namespace sonnarius::engine::living {

inline constexpr std::size_t kNoiseSlots = 512;
inline constexpr std::uint64_t kNoiseRamBudget = 1ull << 30;

struct NoiseSample {
    std::vector<float> frames;  // stereo interleaved at the output rate
    std::uint64_t bus = 0;
    bool loop = false;
    std::uint64_t loopStart = 0;
    std::uint64_t loopEnd = 0;  // inclusive
    std::uint64_t crossfade = 0;
    std::uint64_t frameCount() const { return frames.size() / 2; }
};

struct NoiseSlot {
    std::uint64_t sample = 0;
    std::uint64_t position = 0;
    std::uint64_t generation = 0;
    bool active = false;
};

class NoisePlayer {
public:
    NoisePlayer(std::uint64_t busCount, std::size_t slots);
    // Before `start` only. Throws std::invalid_argument / std::logic_error.
    std::size_t addSample(NoiseSample sample);
    void start() { started_ = true; }
    bool started() const { return started_; }

    // The first free slot plays `sample` from its start; −1 when none is free or the sample is
    // unknown. Output thread.
    std::int64_t startVoice(std::uint64_t sample) noexcept;
    // Stops the voice when the slot still plays the start that had this generation.
    void stopVoice(std::uint64_t slot, std::uint64_t generation) noexcept;
    // Adds the active voices into their buses (interleaved stereo, `frames` frames; a null bus is
    // skipped). Output thread.
    void mix(std::span<float* const> buses, std::uint64_t frames) noexcept;

    std::uint64_t busCount() const { return busCount_; }
    std::size_t sampleCount() const { return samples_.size(); }
    const NoiseSample& sample(std::size_t i) const { return samples_[i]; }
    const NoiseSlot& slot(std::size_t i) const { return slots_[i]; }
    std::size_t slotCount() const { return slots_.size(); }
    std::size_t activeVoices() const noexcept;

private:
    // One voice's block, through its loop crossfade or its end.
    void mixVoice(NoiseSlot& slot, float* bus, std::uint64_t frames) noexcept;

    std::uint64_t busCount_;
    bool started_ = false;
    std::vector<NoiseSample> samples_;
    std::vector<NoiseSlot> slots_;
    std::uint64_t nextGeneration_ = 0;
    // The block's plain runs (source and bus, in slot order) and one bus's sources; sized with
    // the slots so the mix allocates nothing.
    std::vector<const float*> runSource_;
    std::vector<std::uint64_t> runBus_;
    std::vector<const float*> busSources_;
    bool wide_ = false;  // 256-bit sums
};

struct NoiseControlKey {
    std::uint8_t kind = 0;
    std::int32_t manual = 0;
    std::int32_t number = 0;
    auto operator<=>(const NoiseControlKey&) const = default;
};

// Where noise recordings that are not plain WAV files are read: the pipes' own readers, so a
// noise is read in every form a pipe is (a WAX file under the settings' sample key, an entry of
// the mounted container) by the same code.
struct NoiseSampleReaders {
    // The pipes' source of container entries and WAX readers; null reads plain WAV files only.
    snstream::SourceDataProvider* data = nullptr;
    // sampleformat=wax: WAX files are read; without it a ".wax" noise is refused as a pipe's is.
    bool wax = false;
};
// The readers the installed page cache gives the pipes (none when no page cache is installed).
NoiseSampleReaders pipeSampleReaders();

// Loads one asset: finds the first existing candidate under the sample root (a container entry
// or a file), reads it, checks it and resamples it linearly to `outputRate`. Throws
// std::runtime_error with the loader's messages; one that a recording's bytes caused names it.
NoiseSample loadNoiseSample(const organ::NoiseAsset& asset, const std::filesystem::path& sampleRoot,
                            std::uint32_t outputRate, std::uint64_t bus, std::uint64_t remainingBytes,
                            const NoiseSampleReaders& readers = {});

class NoiseEngine final : public logic::NoiseEvents {
public:
    // Builds the engine: buses, every sample (within `ramLimit` bytes), the control bindings. A
    // noise that cannot be loaded (its file, its bus, the budget) is left out and listed in
    // leftOut(); the others play. Throws for what every noise shares (no buses, a bus named twice);
    // the caller logs "Noise RAM unavailable: " and plays without noise.
    void configure(const organ::NoiseConfig& config, const std::filesystem::path& sampleRoot, std::uint32_t outputRate,
                   std::size_t slots = kNoiseSlots, std::uint64_t ramLimit = kNoiseRamBudget,
                   const NoiseSampleReaders& readers = {});
    // Adds one binding. Throws for an unknown sample or a key bound twice.
    void bindControls(const NoiseControlKey& key, std::vector<std::uint64_t> on, std::vector<std::uint64_t> off,
                      bool loop);

    // Applies one control edge; false when no binding has this key. Output thread.
    bool onEvent(const NoiseControlKey& key, bool value) noexcept;
    // Starts every autostart noise once; false when one found no free slot.
    bool startAutostart() noexcept;

    // logic::NoiseEvents: the key noise step and the switch noise step of the logic bridge.
    void keyState(std::int32_t manualId, std::int32_t key, bool held) override;
    void onEvent(const logic::NoiseTriggerKey& key, bool value) override;

    bool configured() const { return player_ != nullptr; }
    NoisePlayer& player() { return *player_; }
    const std::vector<std::string>& buses() const { return buses_; }
    std::uint64_t ramUsed() const { return ramUsed_; }
    std::size_t loadedSamples() const { return loaded_; }
    // The noises the last configure left out: "<sample id> / <edge> / <perspective>: <why>", the
    // why naming the file when its bytes were at fault.
    const std::vector<std::string>& leftOut() const { return leftOut_; }
    // The property-bound triggers (stop and effect noises) in key order, for the block's polling.
    std::vector<NoiseControlKey> boundKeys() const;

private:
    struct Voice {
        std::uint64_t slot = 0;
        std::uint64_t generation = 0;
    };
    struct Binding {
        std::vector<std::uint64_t> on, off;
        bool loop = false;
        bool last = false;
        std::vector<Voice> voices;  // looping voices started by the last "on"
    };
    void startInto(const std::vector<std::uint64_t>& samples, Binding* record) noexcept;

    std::unique_ptr<NoisePlayer> player_;
    std::map<NoiseControlKey, Binding> bindings_;
    std::vector<std::uint64_t> autostart_;
    std::vector<Voice> autostarted_;
    std::vector<std::string> buses_;
    std::uint64_t ramUsed_ = 0;
    std::size_t loaded_ = 0;
    std::vector<std::string> leftOut_;
};

// Where the block reads the current value of every property-bound noise trigger and hands it to
// the engine (the logic bridge's switch noise step).
class NoiseBindingPoll {
public:
    virtual ~NoiseBindingPoll() = default;
    virtual void pollNoiseBindings() noexcept = 0;
};

// The end-of-block noise mix, with the premix that runs while the render workers play the last
// sub-block. Both forms poll the noise bindings first, so a switch noise starts in the same
// block whichever form runs (the premix once for the block, the normal form per piece).
class NoiseMix {
public:
    static constexpr std::uint64_t kPiece = 256;
    static constexpr std::uint64_t kMaxPremixFrames = 2048;
    NoiseMix(NoiseEngine& engine, NoiseBindingPoll* poll);
    // Where the bindings are polled (the engine bridge, once it exists); before the first block.
    void setPoll(NoiseBindingPoll* poll) { poll_ = poll; }

    // Premixes a block of at most 2048 frames into the per-piece buses.
    void premix(std::uint64_t frames) noexcept;
    // Adds the block's noise × `masterGain` into `out` (interleaved stereo), as it sums: the
    // output's one limit to ±1 comes after (kernels::limitToFullScale), so that what it counts is
    // what the output holds at full scale.
    void mixInto(float* out, std::uint64_t frames, float masterGain) noexcept;
    std::uint32_t audibleBlocks() const { return audible_.load(std::memory_order_relaxed); }

private:
    void mixPiece(std::size_t piece, std::uint64_t frames) noexcept;

    NoiseEngine& engine_;
    NoiseBindingPoll* poll_;
    std::size_t busCount_;
    std::vector<float> buffers_;  // [piece][bus][frame][2]
    std::vector<float*> pointers_;
    std::uint64_t premixedFrames_ = 0;
    bool premixed_ = false;
    std::atomic<std::uint32_t> audible_{0};
};

}  // namespace sonnarius::engine::living
