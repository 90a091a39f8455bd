#pragma once
#include <atomic>
#include <cstdint>
#include <memory>
#include <span>
#include <vector>

#include "player/settings/voicing_values.h"

// The organ's wind: sounding pipes draw wind from their chests, the reservoir answers with a
// damped second-order pressure swing, and each rank's pitch, level and brightness follow the
// pressure of its chest.
namespace sonnarius::engine {

inline constexpr std::int32_t kMaxWindIndex = 65534;

struct WindRankEntry {
    std::int32_t rankId = -1;
    std::int32_t chest = -1;             // −1: none
    float baseHarmonic = 8;              // 8 at unison pitch
    float consumption = 1;               // 0..20
    float pitchCoefficient = 3.5f;       // cents per 10 % pressure change
    float levelCoefficient = 0.9f;       // dB per 10 %
    float brightnessCoefficient = 1.0f;  // dB per 10 %
    std::uint8_t percussive = 0;         // draws no wind
};

struct WindChest {
    std::int32_t id = -1;
    float drop = 5;        // %, 0..50
    float decoupling = 0;  // %, 0..100
    float staticDemand = 8;
    float pressureFactor = 1;
    float dynamicDemand = 0;
};

// One sounding pipe for the wind step: loaded rank index and key index 0..60.
struct WindPipe {
    std::int32_t rank = 0;
    std::int32_t keyIndex = 0;
};

// How the voicing threads apply the wind to a pipe's design.
struct WindVoicingOptions {
    double windPercent = 100;        // 0..200, 0 switches the effect off
    bool brightnessLowpass = false;  // the tone low-pass carries the brightness instead of the shelves
};

// The wind's change to one rank's voicing at its chest's current pressure.
struct WindEffect {
    float pitchCents = 0;
    float gain = 1;          // linear, every perspective
    float brightnessDb = 0;  // the shelves' gain, or the tone low-pass's with brightnessLowpass
    bool active = false;     // false: the voicing stays as it is
};

// Where the wind status goes (the designer link's server; the entry wires it).
class WindStatusSink {
public:
    virtual ~WindStatusSink() = default;
    virtual void publishWindStatus(float percent, float flow) noexcept = 0;
    virtual void publishRankWind(std::uint32_t slot, std::int32_t rankId, float percent, float flow) noexcept = 0;
};

class WindModel {
public:
    // `rankCapacity`: loaded ranks whose wind the voicing threads can read; set-up allocates it.
    explicit WindModel(std::size_t rankCapacity = 1024);

    void configure(double timeConstantSeconds, double overshootPercent, double capacity);
    void setChest(std::int32_t index, double drop, double decoupling);
    // The caller then calls recomputeStaticDemand.
    void setPipe(std::int32_t rank, const WindRankEntry& entry);
    void recomputeStaticDemand();

    // One update of `dt` seconds from the sounding pipes. Output thread, allocation-free.
    void step(std::span<const WindPipe> sounding, double dt) noexcept;
    // The pressure factor of the rank's chest; 1 without an entry or chest.
    float rankPressure(std::int32_t rank) const noexcept;
    // Adds the wind's effect to a pipe's voicing before it is designed. Any thread: reads only
    // the published per-rank values.
    void applyToVoicing(std::int32_t rank, settings::PipeVoicingInput& voicing,
                        const WindVoicingOptions& options) const noexcept;
    // The change applyToVoicing makes, for the live records of sounding pipes. Any thread.
    WindEffect effectOn(std::int32_t rank, const WindVoicingOptions& options) const noexcept;
    // The reservoir and the first 64 loaded ranks for the designer link.
    void publishStatus(WindStatusSink& sink) const noexcept;

    float pressure() const { return pressure_; }
    float velocity() const { return velocity_; }
    float demand() const { return demand_; }
    double damping() const;
    std::size_t rankCount() const { return rankCount_; }
    std::size_t chestCount() const { return chestCount_; }
    const WindChest& chest(std::size_t index) const { return chests_[index]; }
    const WindRankEntry& rank(std::size_t index) const { return ranks_[index]; }

private:
    struct PublishedRank {
        std::atomic<float> pressure{1.0f};
        std::atomic<float> pitch{0.0f};
        std::atomic<float> level{0.0f};
        std::atomic<float> brightness{0.0f};
    };
    void publishRank(std::size_t rank) noexcept;

    std::vector<WindRankEntry> ranks_;
    std::vector<WindChest> chests_;
    std::size_t rankCount_ = 0;
    std::size_t chestCount_ = 0;
    float timeConstant_ = 0.8f;
    float overshoot_ = 5.0f;
    float capacity_ = 120.0f;
    float pressure_ = 1.0f;
    float velocity_ = 0.0f;
    float previousDemand_ = 0.0f;
    float demand_ = 0.0f;
    std::size_t publishedCapacity_ = 0;
    std::unique_ptr<PublishedRank[]> published_;
};

// Pitch drawing: pipes that play nearly the same note pull towards each other.
struct PipeCouplingEntry {
    std::int32_t soundingNote = -1;  // only pipes with equal sounding notes interact
    std::int32_t key = -1;           // MIDI note
    std::int32_t division = -1;
    std::int32_t chest = -1;
    float pitchDeviation = 0;  // cents
    float influence = 1;
    float sensitivity = 1;
    std::uint8_t enabled = 0;
};

class PipeVoicingTable {
public:
    static constexpr std::int32_t kKeys = 61;
    void set(std::int32_t rank, std::int32_t keyIndex, const PipeCouplingEntry& entry);
    const PipeCouplingEntry* get(std::int32_t rank, std::int32_t keyIndex) const;
    // The smoothed pull of a pipe, or null outside the table.
    float* pull(std::int32_t rank, std::int32_t keyIndex);
    std::size_t ranks() const { return pulls_.size() / kKeys; }

private:
    std::vector<PipeCouplingEntry> entries_;
    std::vector<float> pulls_;
};

// One sounding pipe for the pitch drawing.
struct SoundingPitch {
    std::int32_t rank = 0;
    std::int32_t keyIndex = 0;
    const PipeCouplingEntry* coupling = nullptr;
    float pitch = 0;  // cents
    float pull = 0;   // result, cents
};

bool compareWindPitchEntries(const SoundingPitch& a, const SoundingPitch& b);

class PipeInteraction {
public:
    explicit PipeInteraction(PipeVoicingTable& table) : table_(table) {}
    // Sorts `entries`, computes each one's pull and stores the smoothed pull. Allocation-free.
    void update(std::span<SoundingPitch> entries, double strength, double tau, double dt) noexcept;
    // The same for one group of more than 24 pipes, in bins of equal pitch and coupling.
    void updateBinned(std::span<SoundingPitch> group, double strength, double tau, double dt) noexcept;
    static float pullOf(const SoundingPitch& e, std::span<const SoundingPitch> group, double strength) noexcept;

private:
    void store(SoundingPitch& e, float target, double strength, double tau, double dt) noexcept;
    struct Bin {
        std::size_t first = 0;
        std::size_t size = 0;
        float target = 0;
    };
    PipeVoicingTable& table_;
    Bin bins_[256];
};

// The per-sample coefficient of a one-pole smoothing with a time constant in milliseconds.
float smoothingCoefficient(double milliseconds, double sampleRate);

}  // namespace sonnarius::engine
