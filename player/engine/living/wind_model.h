#pragma once
#include <array>
#include <atomic>
#include <cstdint>
#include <memory>
#include <span>
#include <vector>

#include "player/settings/voicing_values.h"

// The organ's wind: sounding pipes draw wind from their chests, the reservoir answers with a
// damped second-order pressure swing, and each rank's pitch, level and brightness follow the
// pressure of its chest.
namespace sonnarius::engine::living {

inline constexpr std::int32_t kMaxWindIndex = 65534;

// One wind edit of the designer link: kind 0 the reservoir, 1 a chest, 2 a rank's pipes; `id` is
// the designer's wind id; the four values are the edit's numbers in the link's order.
struct WindEdit {
    std::uint8_t kind = 0;
    std::int32_t id = 0;
    double a = 0.0, b = 0.0, c = 0.0, d = 0.0;
};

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
    // Per rank, the wind its pipe at MIDI 60 draws, and the factor of each key index: the
    // step's per-pipe products, taken once.
    std::vector<float> rankDraw_;
    std::array<float, 61> keyDraw_{};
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
    // Every entry, rank × 61 + key index.
    std::span<const PipeCouplingEntry> entries() const { return entries_; }
    // Rises with every set, so that what was derived from the entries can tell it is stale.
    std::uint64_t revision() const { return revision_; }

private:
    std::vector<PipeCouplingEntry> entries_;
    std::vector<float> pulls_;
    std::uint64_t revision_ = 0;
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

// Where the pitch drawing reads a sounding pipe's current pitch and writes its pull (the live pipe
// parameters, which retarget the held voices).
class PitchDrawingTarget {
public:
    virtual ~PitchDrawingTarget() = default;
    virtual float pitchCents(std::int32_t rank, std::int32_t keyIndex) const noexcept = 0;
    virtual void applyPull(std::int32_t rank, std::int32_t keyIndex, float pullCents) noexcept = 0;
};

class PipeInteraction {
public:
    // Takes the table's relation classes (prepare) and room for `entries` pipes (reserve).
    explicit PipeInteraction(PipeVoicingTable& table, std::size_t entries = 0);
    // Set-up: room for an update of this many sounding pipes (the engine's slot count), whose
    // grouping by note then needs no comparisons. A longer list is still drawn (by a comparison
    // sort).
    void reserve(std::size_t entries);
    // Set-up: numbers the relation classes of the table's entries as they stand now (division;
    // division and chest; division and key; all three). Until the table changes again, a large
    // group whose pitches lie within 20 cents of each other is drawn in one pass over its pipes.
    // Nothing to do when the table has not changed since.
    void prepare();
    // Sorts `entries`, computes each one's pull and stores the smoothed pull. Allocation-free.
    void update(std::span<SoundingPitch> entries, double strength, double tau, double dt) noexcept;
    // The same for one group of more than 24 pipes, in bins of equal pitch and coupling.
    void updateBinned(std::span<SoundingPitch> group, double strength, double tau, double dt) noexcept;
    static float pullOf(const SoundingPitch& e, std::span<const SoundingPitch> group, double strength) noexcept;
    // Every pipe's target pull (pullOf) of one group of a sounding note whose enabled pipes'
    // pitches all lie within 20 cents of each other, from sums per relation class in linear time;
    // written into each entry's pull. False, with nothing written, when the group is not of that
    // form (pitches further apart or not finite, another sounding note, a pipe listed twice,
    // couplings outside the prepared table). Allocation-free.
    bool closeGroupTargets(std::span<SoundingPitch> group, double strength) noexcept;

private:
    // How a tick's targets move the stored pulls: the same for every pipe of one update.
    struct Smoothing {
        enum Mode { kZero, kTarget, kKeep, kBlend } mode = kKeep;
        double coefficient = 0;  // kBlend: the share of the way to the target
    };
    static Smoothing smoothing(double strength, double tau, double dt) noexcept;
    // Groups the entries by sounding note; returns the number of groups (ends in groupEnds_), or
    // kUngrouped when it could not (entries left as they were).
    static constexpr std::size_t kUngrouped = static_cast<std::size_t>(-1);
    std::size_t groupByNote(std::span<SoundingPitch> entries) noexcept;
    void store(SoundingPitch& e, float target, const Smoothing& smoothing) noexcept;
    std::uint32_t nextStamp() noexcept;
    struct Bin {
        std::size_t first = 0;
        std::size_t size = 0;
        float target = 0;
    };
    // A table entry's relation classes, numbered in one space.
    struct Classes {
        std::uint32_t division = 0;
        std::uint32_t divisionChest = 0;
        std::uint32_t divisionKey = 0;
        std::uint32_t divisionKeyChest = 0;
    };
    // The influence and influence × pitch of one group's pipes in a class; `stamp` names the group.
    // For a class of all three relations, also what all the group's pipes weigh on one of its
    // pipes, itself included (`relatedStamp` names the group it was taken for).
    struct ClassSum {
        double weight = 0;
        double pitch = 0;
        std::uint32_t stamp = 0;
        double relatedWeight = 0;
        double relatedPitch = 0;
        std::uint32_t relatedStamp = 0;
    };
    PipeVoicingTable& table_;
    Bin bins_[256];
    std::uint64_t preparedRevision_ = 0;
    std::vector<Classes> classes_;     // by table entry
    std::vector<ClassSum> sums_;       // by class
    std::vector<std::uint32_t> seen_;  // by table entry: the group that listed the pipe
    std::uint32_t stamp_ = 0;
    // The note grouping: sounding notes within this span of each other group without comparisons.
    static constexpr std::size_t kNoteBuckets = 1024;
    std::vector<std::uint32_t> noteStart_;  // by note bucket, one more
    std::vector<SoundingPitch> scratch_;    // by entry (reserve)
    std::vector<std::int32_t> notes_;       // by entry: its sounding note, then its bucket
    std::vector<std::uint32_t> groupEnds_;  // by group
};

// The per-sample coefficient of a one-pole smoothing with a time constant in milliseconds.
float smoothingCoefficient(double milliseconds, double sampleRate);

}  // namespace sonnarius::engine::living
