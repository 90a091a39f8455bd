/*
 * Puts a played run together and takes it apart again. The constructor checks the loaded organ and
 * its documents, builds the engine assembly, then the benchmark schedule and the recorder where
 * the options ask for them, and finally the block source that joins these for the output's
 * callback. While the run plays, timer calls carry out the assembly's duties and log the first
 * block and the MIDI stage once. tearDownRun sets the order in which the parts end.
 */
#include "player/program/player_engine.h"

#include <algorithm>
#include <cstdio>
#include <optional>

#include "platform/clock.h"
#include "player/audio/asio_backend.h"
#include "player/base/file_contents.h"
#include "player/base/start_log.h"
#include "player/engine/render/sample_render_job.h"
#include "player/midifile/midi_file.h"
#include "player/midifile/piece_length.h"
#include "player/organ/organ_project.h"
#include "player/program/benchmark_piece.h"

namespace sonnarius::program {

PlayerEngine::PlayerEngine(const AssemblyInputs& in) : liveNotes_(in.liveNotes) {
    const RunOptions& o = *in.options;
    LoadedPlayerOrgan& loaded = *in.loaded;
    if (loaded.rankIds.empty()) throw std::runtime_error(kNoRankLoaded);
    // The player plays through its logic document; without one there is nothing to route keys.
    if (o.logicJson.empty()) throw std::runtime_error(kNoLogicDocument);
    // Missing documents are the caller's mistake, hence logic_error; the checks above concern the
    // organ and the options and throw runtime_error.
    if (in.organDocument == nullptr || in.logicText == nullptr)
        throw std::logic_error("Internal: the engine is assembled from the documents its start read");
    // Copied before the assembly is filled in, because it is given pointers to these members, not
    // to the caller's documents.
    organDocument_ = *in.organDocument;
    logicText_ = *in.logicText;

    EngineAssemblyInputs assembly;
    assembly.organ = in.organ;
    assembly.organDocument = &organDocument_;
    assembly.logicText = &logicText_;
    assembly.options = &o;
    assembly.sampleRate = loaded.sampleRate;
    assembly.loadedRows = &loaded.rankRows;
    assembly.loadedNotes = &loaded.notes;
    assembly.tables = in.tables;
    assembly.tremulants = &loaded.tremulants;
    assembly.midi = in.midi;
    assembly.referenceRoot = in.referenceRoot;
    assembly.warmupFrames = audio::asioWarmupFrames(static_cast<std::int32_t>(loaded.sampleRate),
                                                    static_cast<std::int32_t>(o.asioWarmupMs), in.driverOutput, o.bench);
    assembly.log = [](std::string_view line) { base::startLogString(std::string(line)); };
    // Left out (the noises): where the user looks too.
    assembly.warn = [](std::string_view line) {
        base::startLogString(std::string(line));
        std::fprintf(stderr, "%.*s\n", static_cast<int>(line.size()), line.data());
    };
    assembly.renderWorkers = in.renderWorkers;
    assembly.harness = in.harness;
    assembly.noteStartProfile = in.noteStartProfile;
    assembly.measureWorkerCpu = in.measureWorkerCpu;
    assembly.overloadGuard = in.overloadGuard;
    // The aids come with the profiles the start read: the organ's setter file or what the last run
    // stored.
    assembly.setter = in.setter;
    assembly.crescendo = in.crescendo;
    assembly.combinations = in.combinations;
    assembly.aidProfiles = in.aidProfiles;
    assembly_ = std::make_unique<EngineAssembly>(assembly);

    const std::uint32_t rate = loaded.sampleRate;
    if (o.midiOnly) {
        base::startLog("MIDI file parsing started");
        // The start read and checked the file before loading (it is not read again); its notes are
        // timed at the organ's rate.
        if (in.benchmarkPiece == nullptr)
            throw std::logic_error("Internal: the benchmark plays the piece its start read");
        const midifile::MidiScore& score = *in.benchmarkPiece;
        midifile::MidiSequence piece = midifile::timeMidiScore(score, static_cast<std::int32_t>(rate), o.midiSpeed,
                                                               o.midiStartSeconds, o.midiEndSeconds);
        // A file whose keys all lie outside the organ's would play seconds of silence as a result.
        if (piece.events.empty())
            throw std::runtime_error(silentPieceReason(score, o.midiSpeed, o.midiStartSeconds, o.midiEndSeconds,
                                                       static_cast<std::int32_t>(rate)));
        if (const std::string overlong = midifile::overlongPieceReason(score, o.midiSpeed, o.midiStartSeconds,
                                                                       o.midiEndSeconds, static_cast<std::int32_t>(rate));
            !overlong.empty())
            throw std::runtime_error("MIDI benchmark: " + overlong);
        base::startLog("MIDI file parsing finished");
        // Reached only when the piece has events and is not overlong. The last argument is
        // skipLeadIn, so the plan leaves out its lead-in.
        schedule_ = std::make_unique<BenchmarkSchedule>(rate, std::move(piece), true);
    }
    if (!o.recordPath.empty())
        recorder_ = makeWavRecorder(o.recordPath, static_cast<std::int32_t>(rate));

    // Built last, as it takes bare pointers to the assembly's engine, the schedule and the
    // recorder, which must stay alive while it renders. A null schedule means plain playing and a
    // null recorder no recording; clockMs stays null, so the source takes the MIDI input's clock.
    PlayerBlockSetup block;
    block.engine = &assembly_->engine();
    block.schedule = schedule_.get();
    block.bridge = assembly_->wiring().bridge.get();
    block.keys = &assembly_->wiring().keys;
    block.recorder = recorder_.get();
    block.stream = &snstream::streamCounters();
    source_ = std::make_unique<PlayerBlockSource>(block);
}

PlayerEngine::~PlayerEngine() = default;

void PlayerEngine::drainLogs(const std::function<void(std::string_view)>& sink) {
    assembly_->drainLogs(sink, platform::bootTimeMs());
    if (const auto line = assembly_->takeOutputClassLine(); line && sink) sink(*line);
    if (const auto line = assembly_->takeWorkerClassLine(); line && sink) sink(*line);
}

void PlayerEngine::runTimerDuties(const std::function<void(std::string_view)>& log) {
    assembly_->runTimerDuties(log);
    // The live input counts a key struck while no stop is drawn as sounding no pipe.
    if (liveNotes_ != nullptr) liveNotes_->setStopDrawn(assembly_->anyStopDrawn());
    if (!log) return;
    // The exchange stands last in the condition, so the flag is set only once a block has been
    // rendered, and the return above keeps a call without a log from using up the line.
    if (engine().status().blocks > 0 && !firstCallbackLogged_.exchange(true)) log("FIRST AUDIO CALLBACK entered");
    // The comparison is >= so that a piece already over at the first timer call after it began
    // still gets its line.
    if (schedule_ != nullptr && source_->benchmarkStage() >= kMidiFileStage && !midiStageLogged_.exchange(true))
        log("MIDI BENCHMARK stage reached");
}

PlayerEngine::BenchmarkStatus PlayerEngine::benchmarkStatus() const {
    BenchmarkStatus status;
    if (schedule_ == nullptr) return status;
    status.stage = source_->benchmarkStage();
    status.midiFile = schedule_->plan.mode() == 7;
    const int last = status.midiFile ? kMidiFileStage : kLeadInStages - 1;
    // Stage -1, before the first counted block, is read as stage 0, and the done stage as the last
    // one with figures: the MIDI file's if the plan plays one, else the last lead-in stage.
    status.figures = summarizeStage(schedule_->statistics.stage(std::clamp(status.stage, 0, last)));
    return status;
}

void HeadlessTimer::poll(std::uint64_t nowMs) {
    // The first call runs the duties at once; later ones wait for 60 ms since the last run. Polls
    // at 1000, 1050 and 1060 run them at 1000 and 1060.
    if (ran_ && nowMs - lastMs_ < 60) return;
    ran_ = true;
    lastMs_ = nowMs;
    if (duties_) duties_();
}

// The order matters. The output stops first, because its callback renders through the engine and
// pushes to the recorder. The recorder finishes before the engine is destroyed, since a
// PlayerEngine owns the recorder it builds, and its result is kept aside for the return. The
// globals go last, when no engine is left to use them. Steps that are null or empty are skipped,
// and without a recorder the result is a default one.
WavRecordingResult tearDownRun(const TeardownSteps& steps) {
    if (steps.output != nullptr) steps.output->stop();
    WavRecordingResult recording;
    if (steps.recorder != nullptr) recording = steps.recorder->finish();
    if (steps.destroyEngine) steps.destroyEngine();
    if (steps.releaseGlobals) steps.releaseGlobals();
    return recording;
}

// The I/O worker count is the one at the moment of the call. cacheLimitBytes is the limit held in
// the run's state, in bytes, while ramTargetMiB is the figure from the options, in MiB, so the two
// need not match.
audio::EffectiveValues effectiveValuesFor(const RunOptions& o, const RunState& state, const LoadedPlayerOrgan& loaded,
                                          std::uint32_t renderWorkers, std::int32_t sampleRate, std::int32_t frames,
                                          const std::string& device, std::pair<std::int32_t, std::int32_t> latencies,
                                          std::uint32_t stops, bool technicalMuted) {
    audio::EffectiveValues v;
    v.renderWorkers = renderWorkers;
    v.ioWorkers = state.ioWorkersActive.load();
    v.cacheLimitBytes = state.cacheLimitBytes;
    v.ramTargetMiB = o.ramLimitMiB;
    v.sampleRate = sampleRate;
    v.asioFrames = frames;
    v.device = device;
    v.inputLatencyFrames = latencies.first;
    v.outputLatencyFrames = latencies.second;
    v.renderMode = engine::render::renderPathName(o.renderPath);
    v.preparedMainPath = o.mainPath == 1;
    v.loadedPerspectives = static_cast<std::uint32_t>(loaded.perspectivesWithSets);
    v.dspMode = static_cast<std::int32_t>(o.dspMode);
    v.fullDsp = o.modDsp;
    v.stops = stops;
    v.startupCacheRestored = loaded.startupCache.state == "hit";
    v.technicalMuted = technicalMuted;
    return v;
}

}  // namespace sonnarius::program
