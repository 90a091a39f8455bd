#pragma once
#include <atomic>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "player/audio/effective_text.h"
#include "player/engine/living_organ_setup.h"
#include "player/engine/loaded_pipe_samples.h"
#include "player/engine/logic_pedals.h"
#include "player/engine/midi_input_ring.h"
#include "player/engine/pipe_design.h"
#include "player/engine/sample_band_source.h"
#include "player/engine/sample_job_factory.h"
#include "player/engine/voice_engine.h"
#include "player/logic/bridge_wiring.h"
#include "player/organ/organ.h"
#include "player/program/organ_loading.h"
#include "player/program/output_supervision.h"
#include "player/program/player_block_source.h"
#include "player/program/register_tables.h"
#include "player/program/run_options.h"
#include "player/program/sampled_tremulants.h"
#include "player/program/wav_recorder.h"

// The audio worker's second half: the running engine around the loaded organ (design defaults,
// sample players, bridge, stop selection, recorder, benchmark schedule) and its teardown.
namespace sonnarius::program {

// The default pipe's design input with the DSP mode's changes: every mode but 0 raises the pitch
// by 17 cents, modes 2 and 3 set the three perspective gains to 0.7, mode 3 mixes the tone low-pass
// in fully.
settings::PipeVoicingInput designInputFor(DspMode mode);

// The stops a reference selection switches on among `eligible` entries: all of them when `stops`
// is 0 or at least the number E of eligible entries, else the k-th eligible one (0-based) when
// ⌊G(k + 1)/E⌋ ≠ ⌊Gk/E⌋, so G switches spread evenly. Ineligible entries stay off.
std::vector<bool> referenceSelection(const std::vector<bool>& eligible, std::uint32_t stops);

// Whether the reference selection decides the stops (else the logic's own switch states do).
bool referenceSelectionActive(const RunOptions& options, bool referenceRoot);

inline constexpr const char* kNoStopOrRank = "Reference requires at least one stop control and rank";

struct AssemblyInputs {
    const organ::Organ* organ = nullptr;
    const RunOptions* options = nullptr;
    LoadedPlayerOrgan* loaded = nullptr;
    RegisterTables* tables = nullptr;
    engine::MidiInputRing* midi = nullptr;  // the MIDI input's ring; null: the engine's own
    bool referenceRoot = false;             // SONNARIUS_REFERENCE_ROOT is set
    bool driverOutput = false;              // the "asio" output (its warm-up)
    std::uint32_t renderWorkers = 0;        // 0: the command line's count
    // The load-test host's key load, run by the block before its logic (null: none).
    logic::BlockLogicSources* harness = nullptr;
    logic::NoteStartProfile* noteStartProfile = nullptr;  // the bridge's profiling sections (null: none)
};

// Owns the running engine; members are destroyed in the reverse order of their making, so the
// block source and the recorder go before the bridge, the bridge before the engine.
class PlayerEngine {
public:
    explicit PlayerEngine(const AssemblyInputs& inputs);
    ~PlayerEngine();
    PlayerEngine(const PlayerEngine&) = delete;
    PlayerEngine& operator=(const PlayerEngine&) = delete;

    engine::VoiceEngine& engine() { return *engine_; }
    logic::BridgeWiring& wiring() { return *wiring_; }
    PlayerBlockSource& source() { return *source_; }
    WavRecorder* recorder() { return recorder_.get(); }
    const BenchmarkSchedule* schedule() const { return schedule_.get(); }
    std::uint32_t sampleRate() const { return sampleRate_; }
    std::uint32_t stopsOn() const { return stopsOn_; }
    std::uint32_t workers() const { return workers_; }

    // The swell boxes' current settings (what the block last moved them to).
    const engine::Enclosures* enclosures() const { return living_ != nullptr ? &living_->enclosures : nullptr; }

    // The engine's and the bridge's deferred lines, off the audio thread.
    void drainLogs(const std::function<void(std::string_view)>& sink);

private:
    std::uint32_t sampleRate_ = 0;
    std::uint32_t stopsOn_ = 0;
    std::uint32_t workers_ = 1;
    std::unique_ptr<engine::PipeParamTables> params_;
    std::unique_ptr<engine::LoadedPipeSamples> samples_;
    std::unique_ptr<engine::SampleBandSource> bands_;  // the polyphony manager's band input
    std::unique_ptr<engine::SampleJobFactory> jobs_;
    std::unique_ptr<engine::VoiceEngine> engine_;
    std::unique_ptr<engine::LogicEnclosurePedals> pedals_;  // read by the living organ's swell boxes
    std::unique_ptr<engine::LivingOrganSet> living_;        // over the engine's pool; the bridge's noise
    std::unique_ptr<TremulantVariantTable> tremulants_;     // the bridge's hooks; null without tremulants
    std::unique_ptr<logic::BridgeWiring> wiring_;
    std::unique_ptr<BenchmarkSchedule> schedule_;
    std::unique_ptr<WavRecorder> recorder_;
    std::unique_ptr<PlayerBlockSource> source_;
};

// The teardown after the supervision loop, in its order: the output stops (no block runs any
// more), the recording is finished, the engine goes, then the process-wide engine values.
struct TeardownSteps {
    PlayerOutput* output = nullptr;  // may be null (the output never started)
    WavRecorder* recorder = nullptr;
    std::function<void()> destroyEngine;
    std::function<void()> releaseGlobals;
};
WavRecordingResult tearDownRun(const TeardownSteps& steps);

// Publishes the loaded ranks and the running flag for the voicing code (under the organ mutex),
// and takes them back; both do nothing when no player settings are installed.
void publishEngineGlobals(const LoadedPlayerOrgan& loaded);
void releaseEngineGlobals();

// The values of effective.txt for a run with the driver output.
audio::EffectiveValues effectiveValuesFor(const RunOptions& options, const RunState& state,
                                          const LoadedPlayerOrgan& loaded, std::uint32_t renderWorkers,
                                          std::int32_t sampleRate, std::int32_t frames, const std::string& device,
                                          std::pair<std::int32_t, std::int32_t> latencies, std::uint32_t stops,
                                          bool technicalMuted);

}  // namespace sonnarius::program
