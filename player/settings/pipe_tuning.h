#pragma once
#include <array>
#include <atomic>
#include <cmath>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "common/mutex.h"
#include "player/settings/custom_temperament.h"
#include "player/settings/organ_voicing.h"
#include "player/settings/preference_store.h"
#include "player/settings/tuning_settings.h"

namespace sonnarius::settings {

// Per-rank parameters of the pipe attraction (subsystem 5).
struct RankCouplingParams {
    float influence = 1.0f;
    float sensitivity = 1.0f;
    int divisionIndex = -1;
    int chest = -1;
    bool percussive = false;
    bool operator==(const RankCouplingParams&) const = default;
};

// What tuning needs of one loaded perspective sample set of a pipe.
struct TuningSampleSet {
    bool mainOnly = false;                // built from the main recording alone
    double recordedPitch = std::nan("");  // MIDI semitones of the main recording (smpl)
};
// Per rank: 61 keys (MIDI 36..96), each absent or holding up to three sets in perspective order.
using RankTuningSamples = std::array<std::optional<std::vector<TuningSampleSet>>, 61>;

// The tuning of the loaded organ: the user's settings and custom temperaments, the organ's
// defaults, the recorded pitch and random deviation of every pipe, the original a1, and the
// values the engine reads. The main thread owns the settings; prepareTuning runs on the audio
// worker and swaps its maps in under tuningMutex; the engine values are atomics.
class PipeTuning {
public:
    PipeTuning(const OrganVoicing& voicing, PreferenceStore& store) : voicing_(voicing), store_(store) {}

    // Settings state (main thread).
    TuningSettings currentTuning;
    std::string tuningIdentity;
    bool tuningLoaded = false;
    std::vector<CustomTemperament> customTemperaments;
    std::filesystem::path temperamentFolder;

    // Organ defaults and per-rank tables, filled by loadTuningState.
    int organCouplingStrengthPercent = 0;
    int organCouplingTimeMs = 5000;
    int organWindEffectPercent = 0;
    std::map<int, bool> rankIsReed;
    bool anyReedRank = false;
    std::map<int, RankCouplingParams> rankCouplingTable;

    // Read by the key routing, the wind model and the block coordinator on the output thread.
    std::atomic<int> engineTranspose{0};
    std::atomic<int> engineWindPercent{0};
    std::atomic<int> engineCouplingPercent{0};
    std::atomic<int> engineAttractionTimeMs{5000};

    // Command-line overrides, set by the program entry before other threads start.
    double pitchCentsOverride = std::nan("");
    int windPercentOverride = -1;
    int attractionPercentOverride = -1;

    // Called by logTuningApplied when the generation changed (the tuning window's status).
    std::function<void()> updateTuningStatus;

    // Once per organ (main thread): the organ defaults and rank tables from the project text,
    // the stored settings, the stored original a1 and the engine values. `projectText` is null
    // when the project could not be read.
    void loadTuningState(const std::string* projectText, const std::filesystem::path& settingsFolder);
    void loadCustomTemperaments(const std::filesystem::path& settingsFolder);

    // Audio worker, after all samples are loaded: draws the pipes' deviations, records their
    // pitches, settles the original a1 and raises the tuning generation.
    void prepareTuning(const std::vector<int>& rankIds, const std::vector<RankTuningSamples>& rankSamples,
                       std::uint64_t seed);
    void prepareTuning(const std::vector<int>& rankIds, const std::vector<RankTuningSamples>& rankSamples);

    // The pipe's correction in cents (note: MIDI 36..96).
    double pipeTuningOffset(int rankId, int note);

    int effectiveCouplingPercent() const;
    int effectiveWindPercent() const;
    RankCouplingParams rankCouplingParams(int rankId) const;
    // a1 in Hz as pipeTuningOffset chooses it.
    double chosenA1();

    // Stores currentTuning under "tuning" (nothing until the state is loaded).
    void saveTuningSettings();
    // Copies the settings the engine reads into its atomics.
    void publishEngineValues();

    // The start-up log line of the applied tuning, or nothing when the generation is unchanged.
    // `requeueAll` redesigns every pipe when a new generation (not 0) was seen.
    std::optional<std::string> tuningAppliedLine(const std::function<void()>& requeueAll);

    std::uint32_t tuningGeneration() const { return generation_.load(std::memory_order_acquire); }
    // The original a1 and whether it was measured or stored.
    std::pair<double, bool> originalA1();

private:
    const OrganVoicing& voicing_;
    PreferenceStore& store_;
    Mutex tuningMutex_;
    double originalA1Hz_ = 440;
    bool originalA1Known_ = false;
    std::map<PipeKey, double> pipePitches_;
    std::map<PipeKey, double> pipeDeviates_;
    std::atomic<std::uint32_t> generation_{0};
    std::uint32_t lastLoggedGeneration_ = 0;
};

// The whole text as a finite number within 350..550 Hz, else nothing.
std::optional<double> parseStoredA1(const std::string& text);

}  // namespace sonnarius::settings
