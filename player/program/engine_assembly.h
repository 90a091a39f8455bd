#pragma once
#include <atomic>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "player/designer/live_remote_server.h"
#include "player/engine/block/midi_input_ring.h"
#include "player/engine/block/stress_alternation.h"
#include "player/engine/block/voice_engine.h"
#include "player/engine/block/voicing_drain.h"
#include "player/engine/kernels/pipe_design.h"
#include "player/engine/living/engine_pipe_designer.h"
#include "player/engine/living/living_organ_setup.h"
#include "player/engine/living/logic_pedals.h"
#include "player/engine/living/pipe_note_records.h"
#include "player/engine/living/rank_dampers.h"
#include "player/engine/render/loaded_pipe_samples.h"
#include "player/engine/render/render_job.h"
#include "player/engine/render/sample_band_source.h"
#include "player/logic/bridge_wiring.h"
#include "player/organ/organ.h"
#include "player/program/register_tables.h"
#include "player/program/run_options.h"
#include "player/program/sampled_tremulants.h"
#include "player/registration/aid_block_sources.h"
#include "player/registration/aid_startup.h"
#include "player/registration/crescendo.h"
#include "player/registration/romantic_combinations.h"
#include "player/registration/setter.h"
#include "player/registration/setter_startup.h"
#include "player/settings/organ_settings.h"

// The one place that builds a playing organ from its documents, its loaded recordings and the
// run options: the voice engine and its sample players, the living organ (polyphony manager,
// wind, swell boxes, noise), the logic bridge's context, the designer link, the dampers, the
// voicing and tuning of every pipe, the stop selection. SonnariusPerfHost's audio worker and
// sntool render both play what this builds, so whatever a render shows holds in the player.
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

// SONNARIUS_REFERENCE_LIVE is "1" or "1" and up to six more characters: the designer-live reference
// mode (no pool-only guard, and the logic, not a reference selection, draws the stops).
bool referenceLiveMode();

// "the swell pedal's property is missing in logic.json: <path>. Export logic.json again from the
// designer.": a swell box of the organ whose pedal the logic does not define.
std::string swellPedalMissingText(const std::string& path);

// Nothing to play, said plainly: no rank loaded, or the reference selection drew no stop.
inline constexpr const char* kNoRankLoaded =
    "No rank was loaded: nothing to play (check the ranks' samplePath in organ.json against the sample folder)";
inline constexpr const char* kNoStopDrawnBySelection =
    "The stop selection (refstops=, refmanuals=) draws no stop: nothing to play";

// The organ's id ("organ"."id", a string or a number) that names its preference document; empty
// when the document has none.
std::string organIdOf(const std::string& organDocument);

// The entry's settings steps, once per organ before anything plays (main thread): the preference
// store bound to the organ, the command line's tuning overrides, then the user voicing, the tuning
// state and the perspective mixer in that order. Nothing happens without installed player
// settings; a document that cannot be used leaves the defaults.
void startOrganSettings(const RunOptions& options, const std::string& organDocument);

// Starts the designer link over a loaded logic: the server with the organ's sample-set identity on
// 127.0.0.1:port, the logic's changes forwarded to it. Throws "Live Designer server: <reason>".
// `log` gets the server's own reports.
std::shared_ptr<live::LiveRemoteServer> startDesignerLink(logic::LogicRuntime& runtime, const std::string& logicText,
                                                          std::uint16_t port, const std::string& sampleSetId,
                                                          std::function<void(std::string_view)> log);

// The start log's line on the render workers' scheduling class: how they followed the output
// thread, the system's refusal when it kept them in the normal class; nothing with one worker or
// before every worker has looked at the output thread. Any thread.
std::optional<std::string> workerClassLine(const engine::render::WorkerClassReport& report, std::uint32_t workers);
// The start log's line on the output thread's scheduling class, once the engine has read it: its
// real-time class, or that it runs without one and what allows one. Any thread.
std::optional<std::string> outputThreadClassLine(const engine::render::WorkerClassReport& report);

// Everything an assembly is built from; the caller keeps it all alive as long as the assembly.
struct EngineAssemblyInputs {
    const organ::Organ* organ = nullptr;
    const std::string* organDocument = nullptr;  // organ.json's text
    const std::string* logicText = nullptr;      // null: keys go through the stops directly
    const RunOptions* options = nullptr;         // midiMap already resolved (resolveMidiRouting)
    std::uint32_t sampleRate = 0;                // the recordings' rate: the engine plays at it
    // The loaded recordings: organ rank id → index into `loadedNotes` (the loader's order).
    const std::map<std::int32_t, std::int32_t>* loadedRows = nullptr;
    const std::vector<engine::render::LoadedPipeSamples::NoteSets>* loadedNotes = nullptr;
    bool toneJob = false;  // a test tone per slot in place of the sample players (sntool render)
    RegisterTables* tables = nullptr;               // switch states and tremulant variants; sized
    const SampledTremulants* tremulants = nullptr;  // null or empty: none
    engine::block::MidiInputRing* midi = nullptr;   // the MIDI input's ring; null: the engine's own
    // The reference selection may decide the stops (SONNARIUS_REFERENCE_ROOT is set, in the player).
    bool referenceRoot = false;
    std::uint64_t warmupFrames = 0;  // silent blocks before the first note
    // Without a logic document, what moves the swell boxes (sntool render's script); null: open.
    engine::living::EnclosurePedals* pedalsWithoutLogic = nullptr;
    // Where the assembly's own messages go (loading of noise and swell boxes, the designer link).
    std::function<void(std::string_view)> log;
    // Where what it leaves out goes (noises that could not be loaded): the user must see these;
    // null: `log`.
    std::function<void(std::string_view)> warn;
    std::uint32_t renderWorkers = 0;  // 0: the command line's count
    // The load-test host's key load, run by the block before its logic (null: none).
    logic::BlockLogicSources* harness = nullptr;
    logic::NoteStartProfile* noteStartProfile = nullptr;  // the bridge's profiling sections (null: none)
    // The render workers' processor share and preemption are measured per block (threadcycles=1),
    // whatever the command line says: the load-test host's callback records carry them.
    bool measureWorkerCpu = false;
    // Live play: the voices are held to what the blocks render in time and a block's MIDI keys are
    // bounded (a run that measures the overload, and an offline render, leave it off).
    bool overloadGuard = false;
    // The setter, loaded here once the logic is (without a logic it stays unloaded), drained by the
    // block, and the crescendo and the historical combinations, loaded after it when the organ has
    // them, followed and drained by the block.
    registration::Setter* setter = nullptr;
    registration::Crescendo* crescendo = nullptr;
    registration::RomanticCombinations* combinations = nullptr;
    // The profiles they load, as the start read and checked them before any sample loaded (the
    // organ's setter file or stored profile, the stored crescendo and combinations): nothing here
    // reads the settings folder. Null: none read, the aids load empty (a render).
    const registration::AidProfilesOfRun* aidProfiles = nullptr;
};

// Owns the running engine and what it plays over; members go in the reverse order of their making,
// so the designer link stops before the bridge, the bridge before the engine. While it exists the
// voicing code designs pipes for it (the engine-running flag and the rank table of the installed
// player settings); the destructor takes that back first.
class EngineAssembly {
public:
    explicit EngineAssembly(const EngineAssemblyInputs& inputs);
    ~EngineAssembly();
    EngineAssembly(const EngineAssembly&) = delete;
    EngineAssembly& operator=(const EngineAssembly&) = delete;

    engine::block::VoiceEngine& engine() { return *engine_; }
    logic::BridgeWiring& wiring() { return *wiring_; }
    engine::living::LivingOrganSet& living() { return *living_; }
    live::LiveRemoteServer* designerLink() { return designerLink_.get(); }
    const engine::kernels::PipeParamTables& params() const { return *params_; }
    std::uint32_t sampleRate() const { return engine_->sampleRate(); }
    std::uint32_t workers() const { return workers_; }
    std::uint32_t stopsOn() const { return stopsOn_; }
    // Whether any stop is drawn now (couplers aside), as the switch states stand; any thread.
    bool anyStopDrawn() const;
    // The setter's start-up: the organ id and the pointer file (empty without a setter).
    const registration::SetterStartup& setterStartup() const { return setterStartup_; }
    // Bit i: sampled tremulant i is on (what its button shows; any thread).
    std::uint64_t activeTremulantMask() const { return tremulants_ ? tremulants_->activeMask() : 0; }
    // The swell boxes' current settings (what the block last moved them to).
    const engine::living::Enclosures* enclosures() const {
        return living_->organ != nullptr ? &living_->enclosures : nullptr;
    }

    // The window timer's engine-side duties (every 60 ms on the main thread, or the headless
    // player's timer): the applied tuning's log line once per tuning generation, which also
    // redesigns every pipe, the design tool's live voicing, and the voicing updates a full ring
    // held back. `log` gets the line.
    void runTimerDuties(const std::function<void(std::string_view)>& log);

    // Off the audio thread: the engine's and the bridge's deferred lines to `sink`, and the
    // polyphony logs on a millisecond clock (`nowMs`: the player's boot clock, a render's own).
    void drainLogs(const std::function<void(std::string_view)>& sink, std::uint64_t nowMs);
    // Once the render workers have followed the output thread: their scheduling class, for the
    // start log (the first time only; nothing before, or with one worker).
    std::optional<std::string> takeWorkerClassLine();
    // Once the output thread has run a block: its scheduling class (the first time only).
    std::optional<std::string> takeOutputClassLine();

private:
    // The constructor's steps, in their order; each makes the members it names.
    struct Making;
    void designDefaultPipe(Making& m);
    void takeRecordings(Making& m);
    void readDampers(Making& m);
    void makeTremulantVariants(Making& m);
    void makeRenderJobs(Making& m);
    void makeEngine(Making& m);
    void makeLivingOrgan(Making& m);
    void wireBridge(Making& m);
    void followBridge(Making& m);
    void makeVoicing(Making& m);
    void startDesignerLinkOf(Making& m);
    void connectEngine(Making& m);
    void prepareTuning(Making& m);
    void publishToVoicing();
    void withdrawFromVoicing();
    void selectStops(const EngineAssemblyInputs& in);

    std::uint32_t workers_ = 1;
    std::uint32_t stopsOn_ = 0;
    bool workerClassLogged_ = false;
    bool outputClassLogged_ = false;
    std::map<std::int32_t, std::int32_t> engineRows_;  // organ rank id → engine row
    std::vector<std::int32_t> loadedRowIds_;          // rank ids of the rows with recordings
    std::unique_ptr<engine::kernels::PipeParamTables> params_;
    std::unique_ptr<engine::voice::PipeSampleLookup> samples_;
    std::unique_ptr<engine::render::SampleBandSource> bands_;  // the polyphony manager's band input
    std::unique_ptr<engine::render::RenderJobFactory> jobs_;
    std::unique_ptr<engine::block::VoiceEngine> engine_;
    std::unique_ptr<engine::living::LogicEnclosurePedals> pedals_;
    std::unique_ptr<engine::living::EnclosurePedals> pedalChoice_;  // the logic's pedals or the caller's
    std::unique_ptr<engine::living::LivingOrganSet> living_;
    std::unique_ptr<TremulantVariantTable> tremulants_;
    std::unique_ptr<registration::AidBlockSources> aidSources_;  // the bridge's hooks and the block's aids
    registration::SetterStartup setterStartup_;
    std::unique_ptr<logic::BridgeWiring> wiring_;
    std::unique_ptr<engine::living::RankDampers> dampers_;
    std::unique_ptr<engine::living::LivePipeNoteRecords> noteRecords_;
    std::unique_ptr<engine::block::VoicingDrain> voicing_;
    std::unique_ptr<engine::block::StressAlternation> stress_;
    std::unique_ptr<engine::living::EnginePipeDesigner> pipeDesigner_;  // the voicing code's, while published
    std::shared_ptr<live::LiveRemoteServer> designerLink_;
    std::unique_ptr<engine::living::WindStatusSink> windStatus_;
    bool published_ = false;
};

}  // namespace sonnarius::program
