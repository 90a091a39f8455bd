#include "player/program/engine_assembly.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <stdexcept>

#include "common/installed.h"
#include "platform/clock.h"
#include "player/audio/asio_backend.h"
#include "player/base/file_contents.h"
#include "player/base/start_log.h"
#include "player/engine/engine_options.h"
#include "player/engine/living_organ_setup.h"
#include "player/engine/stream_pressure.h"
#include "player/logic/organ_routing.h"
#include "player/logic/pipe_request_matrix.h"
#include "player/midifile/midi_file.h"
#include "player/organ/organ_project.h"
#include "player/pages/stream_options.h"
#include "player/settings/engine_rank_table.h"
#include "player/settings/player_settings.h"
#include "player/settings/voicing_updates.h"

namespace sonnarius::program {

settings::PipeVoicingInput designInputFor(DspMode mode) {
    settings::PipeVoicingInput v;
    if (mode != DspMode::Plain) v.pitchCents = 17.0f;
    if (mode == DspMode::GainBench || mode == DspMode::Full) v.gain = {0.7f, 0.7f, 0.7f};
    if (mode == DspMode::Full) v.lowpassMix = 1.0f;
    return v;
}

std::vector<bool> referenceSelection(const std::vector<bool>& eligible, std::uint32_t stops) {
    const auto total = static_cast<std::uint64_t>(std::count(eligible.begin(), eligible.end(), true));
    std::vector<bool> on(eligible.size(), false);
    std::uint64_t k = 0;
    for (std::size_t i = 0; i < eligible.size(); ++i) {
        if (!eligible[i]) continue;
        const std::uint64_t g = stops;
        on[i] = g == 0 || g >= total || (g * (k + 1)) / total != (g * k) / total;
        ++k;
    }
    return on;
}

bool referenceSelectionActive(const RunOptions& o, bool referenceRoot) {
    return o.referenceStops != 0 || !o.referenceManuals.empty() || (o.livePort == 0 && referenceRoot);
}

namespace {

engine::EngineOptions engineOptionsFrom(const RunOptions& o) {
    engine::EngineOptions e;
    e.poolSlots = o.poolSlots;
    e.polySet = true;
    e.polyLimit = o.polyLimit;
    e.fadeAtPercent = o.fadeAtPercent;
    e.tailsPerPipe = o.releaseTails;
    e.tailFadeMs = o.tailFadeMs;
    e.workerSpinUs = o.workerSpinUs;
    e.pinWorkers = o.pinWorkers;
    e.threadCycles = o.threadCycles;
    e.prefetchList = o.prefetchList;
    e.renderPath = static_cast<std::uint8_t>(o.renderPath);
    e.polyManager = o.polyManager ? (o.polyStaged ? 2 : 1) : 0;
    e.living.polyStages = o.polyStages;
    e.living.polyDebug = o.polyDebug;
    e.living.polyFloorTenthsDb = o.polyFloorTenthsDb;
    e.living.polyMarginTenthsDb = o.polyMarginTenthsDb;
    e.living.polySilenceTenthsDb = o.polySilenceTenthsDb;
    e.living.polyGather = o.polyGather;
    e.living.windPercent = o.windPercent;
    e.living.windLowpass = o.windLowpass;
    e.living.attractionPercent = o.attractionPercent;
    e.fadeAtSet = o.managerFadeAtPercent.has_value();
    if (o.managerFadeAtPercent) e.fadeAtPercent = *o.managerFadeAtPercent;
    return e;
}

}  // namespace

PlayerEngine::PlayerEngine(const AssemblyInputs& in) {
    const RunOptions& o = *in.options;
    LoadedPlayerOrgan& loaded = *in.loaded;
    sampleRate_ = loaded.sampleRate;
    if (loaded.rankIds.empty()) throw std::runtime_error(kNoStopOrRank);
    const auto engineRows = logic::rankRowsOfOrgan(*in.organ);

    // The default pipe's record, designed once with the DSP mode's changes (and the load test's
    // pitch shift), fills every pipe of both tables.
    params_ = std::make_unique<engine::PipeParamTables>(std::max<std::size_t>(engineRows.size(), 1));
    settings::PipeVoicingInput voicing = designInputFor(o.dspMode);
    if (o.modDsp && o.forceFilterMask != 0)
        settings::fillForcedFilterDefaults(voicing, static_cast<int>(o.forceFilterMask));
    settings::PipeParams record;
    engine::designPipeParams(record, voicing, static_cast<float>(sampleRate_));
    if (o.modDsp && std::isfinite(o.pitchCents)) {
        voicing.pitchCents += static_cast<float>(o.pitchCents);
        engine::designPipeParams(record, voicing, static_cast<float>(sampleRate_));
        base::startLogString("pitch shift for the load test: " + std::to_string(o.pitchCents) +
                             " cents in the initial targets of " +
                             std::to_string(std::max<std::size_t>(loaded.rankIds.size(), 1)) + " ranks");
    }
    std::fill(params_->designed.begin(), params_->designed.end(), record);
    std::fill(params_->live.begin(), params_->live.end(), record);

    samples_ = std::make_unique<engine::LoadedPipeSamples>(
        engine::LoadedPipeSamples::rowsByRankId(engineRows, loaded.rankRows, loaded.notes));
    bands_ = std::make_unique<engine::SampleBandSource>(samples_->rows());
    engine::SlotPlayersSetup players;
    players.settings.dspMode = static_cast<int>(o.dspMode);
    players.settings.modulation = o.modDsp;
    // Release reads take the render path; main reads take it only on the prepared main path.
    players.settings.releasePath = static_cast<engine::RenderPath>(std::clamp(o.renderPath, 0, 2));
    players.settings.mainPath = o.mainPath == 1 ? players.settings.releasePath : engine::RenderPath::Direct;
    players.settings.releaseTableMode = o.releaseTable == 1;
    players.settings.releasePair = o.releasePair;
    players.r2Prefetch = static_cast<std::uint8_t>(snstream::streamSettings().r2Prefetch);
    players.loopLeadMs = static_cast<double>(snstream::loadOptionFlags().loopLeadMs);
    players.loopPrefetchOnce = o.loopPrefetchOnce;
    players.params = params_.get();
    if (!loaded.tremulants.entries.empty()) {
        // The variant table is indexed by loaded rank; the players see the organ's rank rows.
        tremulants_ = std::make_unique<TremulantVariantTable>(loaded.tremulants, loaded.tremulantMasks,
                                                              in.tables->tremulantVariant(), in.tables->capacity());
        players.rankVariants = in.tables->tremulantVariant();
        players.rankVariantCount = in.tables->capacity();
        players.rankVariantEntries = loadedIndexOfEngineRows(engineRows, loaded.rankRows);
    }
    engine::SampleJobOptions jobOptions;
    jobOptions.heldBlock = o.heldBlock;
    jobOptions.releaseBlock = o.releaseBlock;
    jobOptions.heldBlockVerify = o.heldBlockVerify;
    jobOptions.heldFuse = o.heldFuse;
    jobOptions.lowpassLanes = o.lowpassLanes;
    jobOptions.blockPeak = o.blockPeak;
    jobOptions.blockPeakCheck = o.blockPeakCheck;
    jobOptions.profiling = o.voiceProfile;
    jobOptions.releaseLinear = o.releaseLinearGain;
    jobOptions.quietTail = o.quietTailGain;
    jobOptions.missLevel = snstream::streamSettings().missLevel;
    jobs_ = std::make_unique<engine::SampleJobFactory>(std::move(players), jobOptions);

    base::startLog("Organ global sample trim: -6.0 dB (before bus summation)");
    base::startLog("parallel audio worker creation started");
    engine::VoiceEngineSetup setup;
    setup.sampleRate = sampleRate_;
    setup.pool.sampleRate = sampleRate_;
    setup.pool.rankCount = static_cast<std::int32_t>(engineRows.size());
    setup.workers.workers = std::clamp<std::uint32_t>(o.renderWorkers, 1, engine::kMaxRenderWorkers);
    const engine::EngineOptions engineOptions = engineOptionsFrom(o);
    engine::applyEngineOptions(engineOptions, setup);
    setup.pool.releaseOnWorkers = o.releaseOnWorkers;
    setup.warmupFrames = audio::asioWarmupFrames(static_cast<std::int32_t>(sampleRate_),
                                                 static_cast<std::int32_t>(o.asioWarmupMs), in.driverOutput, o.bench);
    base::startLogString("BEGIN voice pool allocation; bytes=" +
                         std::to_string(engine::voicePoolBytes(setup.pool.slotCount)));
    engine_ = std::make_unique<engine::VoiceEngine>(setup, *samples_, *jobs_);
    base::startLog("END voice pool allocation");
    workers_ = setup.workers.workers;
    base::startLog("parallel audio workers ready");

    // The bridge over the engine's pipes, with the organ's logic; MIDI channels follow midimap=.
    if (o.logicJson.empty()) throw std::runtime_error("Reference requires exported logicjson and actual Tractura");
    const std::string logicText = base::readFileContents(o.logicJson);
    logic::BridgeWiringSetup wiringSetup;
    wiringSetup.logicText = &logicText;
    wiringSetup.followLogicClock = true;
    // The polyphony manager, wind, swell boxes and noise over the engine's pool; a part that cannot
    // be read is said in the start log and left out, and the organ plays on without it.
    engine::LivingOrganOptions livingOptions = engine::livingOrganOptions(engineOptions);
    if (const char* root = std::getenv("SONNARIUS_REFERENCE_ROOT"); root != nullptr && *root != '\0') {
        livingOptions.referenceRoot = root;
        std::error_code ignored;  // a folder that cannot be made shows as logs that are not written
        std::filesystem::create_directories(std::filesystem::path(root) / "results", ignored);
    }
    // The swell boxes follow their pedals in the logic the bridge below drives; the pedals are
    // bound to it once the bridge exists, before the engine plays a block.
    pedals_ = std::make_unique<engine::LogicEnclosurePedals>();
    living_ = engine::makeLivingOrgan(*in.organ, organ::readOrganDocument(o.organJson), o.sampleRoot, engineRows,
                                      engine_->pool(), sampleRate_, livingOptions, pedals_.get(),
                                      o.modDsp ? params_.get() : nullptr, bands_.get());
    for (const std::string& message : living_->messages) base::startLogString(message);
    if (auto* cache = Installed<snstream::PageCache>::find(); cache != nullptr)
        engine::feedStreamPressure(*living_, *cache);
    if (living_->organ != nullptr && living_->noise != nullptr) {
        wiringSetup.extra.noise = living_->noise.get();
        for (const organ::NoiseEffectBinding& b : living_->effectBindings)
            wiringSetup.extra.noiseBindings.push_back(
                {b.property, {b.trigger.kind, b.trigger.manual, b.trigger.number}});
    }
    if (tremulants_ != nullptr) {
        wiringSetup.extra.hooks = tremulants_.get();
        wiringSetup.extra.tremulantPressedPaths = loaded.tremulants.pressedPaths();
    }
    wiring_ = std::make_unique<logic::BridgeWiring>(*in.organ, engine_->voices(), wiringSetup);
    if (tremulants_ != nullptr) tremulants_->bind(wiring_->runtime.get());
    for (std::size_t c = 0; c < o.midiMap.size() && c < wiring_->keys.channelMap.size(); ++c)
        wiring_->keys.channelMap[c] = o.midiMap[c];
    if (wiring_->runtime != nullptr && living_->enclosures.count() > 0) {
        const std::string missing = pedals_->bind(*wiring_->runtime, living_->boxes);
        if (!missing.empty())
            throw std::runtime_error("Schwellpedal-Property fehlt in logic.json: " + missing +
                                     ". Bitte logic.json erneut aus dem Designer exportieren.");
    }
    engine::EngineConnections connections;
    connections.living = living_->organ.get();
    connections.bridge = wiring_->bridge.get();
    connections.logicRuntimeLoaded = wiring_->runtime != nullptr;
    connections.midi = in.midi;
    engine_->connect(connections);

    // The stops: the reference selection when it is active, else the logic's own states.
    const auto& switches = loaded.index.routing.switches;
    std::vector<bool> eligible(switches.size(), false);
    for (std::size_t i = 0; i < switches.size(); ++i) {
        if (switches[i].coupler) continue;
        const auto stop = in.organ->stops.find(switches[i].id);
        const std::int32_t manual = stop != in.organ->stops.end() ? stop->second.manualId : 0;
        eligible[i] = o.referenceManuals.empty() || std::find(o.referenceManuals.begin(), o.referenceManuals.end(),
                                                              manual) != o.referenceManuals.end();
    }
    const bool active = referenceSelectionActive(o, in.referenceRoot);
    const std::vector<bool> selected = referenceSelection(eligible, o.referenceStops);
    const auto& paths = wiring_->bridge->switchPaths();
    for (std::size_t i = 0; i < switches.size(); ++i) {
        bool on = false;
        if (active) {
            on = selected[i];
        } else if (wiring_->runtime != nullptr) {
            const std::int32_t w = wiring_->switchIndex(switches[i].id, switches[i].coupler);
            if (w >= 0 && static_cast<std::size_t>(w) < paths.size()) wiring_->runtime->getDigital(paths[w], on);
        }
        if (i < in.tables->capacity()) in.tables->switchState()[i].exchange(on ? 1 : 0);
        const std::int32_t w = wiring_->switchIndex(switches[i].id, switches[i].coupler);
        if (w >= 0) wiring_->switchStates[static_cast<std::size_t>(w)].exchange(on ? 1 : 0);
        if (on) ++stopsOn_;
    }
    if (active && stopsOn_ == 0) throw std::runtime_error(kNoStopOrRank);
    wiring_->bridge->commit();

    if (o.midiOnly) {
        base::startLog("MIDI file parsing started");
        midifile::MidiSequence piece = midifile::readStandardMidiFile(
            o.midiBenchFile, static_cast<std::int32_t>(sampleRate_), o.midiSpeed, o.midiStartSeconds, o.midiEndSeconds);
        // A file whose keys all lie outside the organ's would play seconds of silence as a result.
        if (piece.events.empty())
            throw std::runtime_error("MIDI benchmark has no notes in playable range 36..96: " + o.midiBenchFile);
        base::startLog("MIDI file parsing finished");
        schedule_ = std::make_unique<BenchmarkSchedule>(sampleRate_, std::move(piece), true);
    }
    if (!o.recordPath.empty()) recorder_ = makeWavRecorder(o.recordPath, static_cast<std::int32_t>(sampleRate_));

    PlayerBlockSetup block;
    block.engine = engine_.get();
    block.sampleRate = sampleRate_;
    block.schedule = schedule_.get();
    block.bridge = wiring_->bridge.get();
    block.keys = &wiring_->keys;
    block.recorder = recorder_.get();
    block.warmupFrames = setup.warmupFrames;
    source_ = std::make_unique<PlayerBlockSource>(block);
}

PlayerEngine::~PlayerEngine() = default;

void PlayerEngine::drainLogs(const std::function<void(std::string_view)>& sink) {
    engine_->drainLog(sink);
    wiring_->log.drain(sink);
    // The polyphony logs are written here, off the audio thread; each keeps its own interval.
    if (living_->organ != nullptr && living_->logs != nullptr) {
        const std::uint64_t nowMs = platform::bootTimeMs();
        living_->logs->writePolyStats(nowMs);
        living_->logs->writePolyDecisionsLog(nowMs);
    }
}

WavRecordingResult tearDownRun(const TeardownSteps& steps) {
    if (steps.output != nullptr) steps.output->stop();
    WavRecordingResult recording;
    if (steps.recorder != nullptr) recording = steps.recorder->finish();
    if (steps.destroyEngine) steps.destroyEngine();
    if (steps.releaseGlobals) steps.releaseGlobals();
    return recording;
}

void publishEngineGlobals(const LoadedPlayerOrgan& loaded) {
    auto* settings = Installed<settings::PlayerSettings>::find();
    if (settings == nullptr) return;
    settings::EngineRankTable& table = settings->engineRanks;
    LockGuard lock(table.organMutex);
    table.rankIndex.clear();
    for (const auto& [id, index] : loaded.rankRows) table.rankIndex[id] = index;
    table.engineRunning = true;
}

void releaseEngineGlobals() {
    auto* settings = Installed<settings::PlayerSettings>::find();
    if (settings == nullptr) return;
    settings::EngineRankTable& table = settings->engineRanks;
    LockGuard lock(table.organMutex);
    table.rankIndex.clear();
    table.engineRunning = false;
}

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
    v.renderMode = engine::renderPathName(o.renderPath);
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
