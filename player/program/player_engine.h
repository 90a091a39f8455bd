#pragma once
#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "player/audio/effective_text.h"
#include "player/engine/block/midi_input_ring.h"
#include "player/notes/note_tally.h"
#include "player/organ/organ.h"
#include "player/program/engine_assembly.h"
#include "player/program/organ_loading.h"
#include "player/program/output_supervision.h"
#include "player/program/player_block_source.h"
#include "player/program/register_tables.h"
#include "player/program/run_options.h"
#include "player/program/wav_recorder.h"

// The audio worker's second half: the engine assembly over the loaded organ, with what only the
// player adds around it (the benchmark schedule, the recorder, the block callback), and its
// teardown.
namespace sonnarius::program {

struct AssemblyInputs {
    const organ::Organ* organ = nullptr;
    // The documents as the start read and checked them (OrganOfRun): neither file is read again.
    const std::string* organDocument = nullptr;
    const std::string* logicText = nullptr;
    const RunOptions* options = nullptr;
    LoadedPlayerOrgan* loaded = nullptr;
    RegisterTables* tables = nullptr;
    engine::block::MidiInputRing* midi = nullptr;  // the MIDI input's ring; null: the engine's own
    bool referenceRoot = false;             // SONNARIUS_REFERENCE_ROOT is set
    bool driverOutput = false;              // the "asio" output (its warm-up)
    std::uint32_t renderWorkers = 0;        // 0: the command line's count
    // The load-test host's key load, run by the block before its logic (null: none).
    logic::BlockLogicSources* harness = nullptr;
    logic::NoteStartProfile* noteStartProfile = nullptr;  // the bridge's profiling sections (null: none)
    // The render workers' processor share and preemption are measured per block (threadcycles=1),
    // whatever the command line says: the load-test host's callback records carry them.
    bool measureWorkerCpu = false;
    // Live play on an output with a deadline: the engine sheds voices rather than fall behind.
    bool overloadGuard = false;
    registration::Setter* setter = nullptr;  // the entry's; loaded with the logic, drained by the block
    registration::Crescendo* crescendo = nullptr;                // the entry's, likewise
    registration::RomanticCombinations* combinations = nullptr;  // the entry's, likewise
    // The profiles they load, as the start read and checked them (null: none).
    const registration::AidProfilesOfRun* aidProfiles = nullptr;
    // midionly: the benchmark's file as the start read it (required).
    const midifile::MidiScore* benchmarkPiece = nullptr;
    // record=: the pipe or device the start opened, taken here (null or empty: opened here).
    // The live input's tally, told by the timer duties whether a stop is drawn (null: none).
    notes::LiveNoteTally* liveNotes = nullptr;
};

// Owns the running engine; members are destroyed in the reverse order of their making, so the
// block source and the recorder go before the assembly.
class PlayerEngine {
public:
    explicit PlayerEngine(const AssemblyInputs& inputs);
    ~PlayerEngine();
    PlayerEngine(const PlayerEngine&) = delete;
    PlayerEngine& operator=(const PlayerEngine&) = delete;

    EngineAssembly& assembly() { return *assembly_; }
    engine::block::VoiceEngine& engine() { return assembly_->engine(); }
    logic::BridgeWiring& wiring() { return assembly_->wiring(); }
    PlayerBlockSource& source() { return *source_; }
    WavRecorder* recorder() { return recorder_.get(); }
    const BenchmarkSchedule* schedule() const { return schedule_.get(); }
    std::uint32_t sampleRate() const { return assembly_->sampleRate(); }
    std::uint32_t stopsOn() const { return assembly_->stopsOn(); }
    std::uint32_t workers() const { return assembly_->workers(); }
    const engine::living::Enclosures* enclosures() const { return assembly_->enclosures(); }

    // Off the audio thread: the engine's, the bridge's and the assembly's lines, and the polyphony
    // logs on the boot clock.
    void drainLogs(const std::function<void(std::string_view)>& sink);

    // The window timer's engine-side duties, every 60 ms on one thread at a time (the headless
    // timer, or the window's once it is attached): the assembly's, then the start log's
    // once-per-run lines "FIRST AUDIO CALLBACK entered" and "MIDI BENCHMARK stage reached".
    void runTimerDuties(const std::function<void(std::string_view)>& log);

    // The benchmark as the status line shows it; stage -1 without one. Any thread.
    struct BenchmarkStatus {
        int stage = -1;
        bool midiFile = false;
        StageSummary figures;  // of the stage, clamped to the plan's last one
    };
    BenchmarkStatus benchmarkStatus() const;

private:
    std::string organDocument_;
    std::string logicText_;
    std::unique_ptr<EngineAssembly> assembly_;
    std::unique_ptr<BenchmarkSchedule> schedule_;
    std::unique_ptr<WavRecorder> recorder_;
    std::unique_ptr<PlayerBlockSource> source_;
    notes::LiveNoteTally* liveNotes_ = nullptr;
    std::atomic<bool> firstCallbackLogged_{false};
    std::atomic<bool> midiStageLogged_{false};
};

// The window timer's engine-side duties, run every 60 ms. Until the player has its window, the
// audio worker's supervision loop drives them (a headless timer); the window's timer will.
class HeadlessTimer {
public:
    explicit HeadlessTimer(std::function<void()> duties) : duties_(std::move(duties)) {}
    // Runs the duties when 60 ms or more passed since they last ran (the first call runs them).
    void poll(std::uint64_t nowMs);

private:
    std::function<void()> duties_;
    bool ran_ = false;
    std::uint64_t lastMs_ = 0;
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

// The values of effective.txt for a run with the driver output.
audio::EffectiveValues effectiveValuesFor(const RunOptions& options, const RunState& state,
                                          const LoadedPlayerOrgan& loaded, std::uint32_t renderWorkers,
                                          std::int32_t sampleRate, std::int32_t frames, const std::string& device,
                                          std::pair<std::int32_t, std::int32_t> latencies, std::uint32_t stops,
                                          bool technicalMuted);

}  // namespace sonnarius::program
