#include "player/program/engine_assembly.h"

#include <sched.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <stdexcept>

#include "common/installed.h"
#include "common/json_parser.h"
#include "common/mutex.h"
#include "platform/settings_folder.h"
#include "platform/thread_priority.h"
#include "player/designer/live_voicing_intake.h"
#include "player/engine/block/engine_options.h"
#include "player/engine/living/stream_pressure.h"
#include "player/engine/render/sample_job_factory.h"
#include "player/engine/render/tone_job.h"
#include "player/engine/voice/declared_samples.h"
#include "player/logic/organ_routing.h"
#include "player/organ/enclosures.h"
#include "player/organ/json_reading.h"
#include "player/organ/organ_identity.h"
#include "player/pages/page_cache.h"
#include "player/pages/stream_options.h"
#include "player/program/engine_records.h"
#include "player/program/noise_routes.h"
#include "player/program/organ_loading.h"
#include "player/registration/aid_startup.h"
#include "player/registration/entity_names.h"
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

bool referenceLiveMode() {
    const char* live = std::getenv("SONNARIUS_REFERENCE_LIVE");
    return live != nullptr && live[0] == '1' && std::strlen(live) <= 7;
}

bool referenceSelectionActive(const RunOptions& o, bool referenceRoot) {
    return o.referenceStops != 0 || !o.referenceManuals.empty() || (!referenceLiveMode() && referenceRoot);
}

std::string swellPedalMissingText(const std::string& path) {
    return "the swell pedal's property is missing in logic.json: " + path + ". Export logic.json again from the designer.";
}

std::string organIdOf(const std::string& organDocument) {
    try {
        const JsonValue root = parseJson(organDocument);
        const JsonValue* organ = root.isObject() ? root.find("organ") : nullptr;
        const JsonValue* id = organ != nullptr && organ->isObject() ? organ->find("id") : nullptr;
        // The setter's rule for numeric ids, so the preference document and the setter agree.
        return registration::jsonScalarToString(id);
    } catch (const std::exception&) {
        // A document the organ reader took but this cannot parse has no usable id.
    }
    return {};
}

void startOrganSettings(const RunOptions& o, const std::string& organDocument) {
    auto* installed = Installed<settings::PlayerSettings>::find();
    if (installed == nullptr) return;
    settings::OrganSettings& s = installed->organ;
    s.organProjectPath = o.organJson;
    s.organProjectText = organDocument;
    s.tuning.pitchCentsOverride = o.pitchCents;
    s.tuning.windPercentOverride = o.windPercent;
    s.tuning.attractionPercentOverride = o.attractionPercent;
    s.updates.forcedFilterFlags = o.modDsp ? static_cast<int>(o.forceFilterMask) : 0;
    const std::string organId = organIdOf(organDocument);
    if (!organId.empty()) {
        std::error_code ignored;  // a folder that cannot be made shows as settings not stored
        std::filesystem::create_directories(settingsDirectory(), ignored);
        installed->preferences.setOrgan(settingsDirectory(), organId);
    }
    settings::loadUserVoicing();
    settings::loadTuningState();
    settings::loadPerspectiveMixerPrefs(nullptr);
}

std::shared_ptr<live::LiveRemoteServer> startDesignerLink(logic::LogicRuntime& runtime, const std::string& logicText,
                                                          std::uint16_t port, const std::string& sampleSetId,
                                                          std::function<void(std::string_view)> log) {
    std::shared_ptr<live::LiveRemoteServer> server = live::makeLiveRemoteServer();
    server->setSampleSetId(sampleSetId);
    if (log) server->setLogSink(std::move(log));
    std::string error;
    if (!server->start(runtime, logicText, port, error)) throw std::runtime_error("Live Designer server: " + error);
    live::LiveRemoteServer* link = server.get();
    runtime.setChangeCallback([link](const logic::RuntimeChange& change) { link->onRuntimeChange(change); });
    return server;
}

namespace {

// How much room the voice players take from the start: players for the perspectives the loaded
// pipes have, for as many slots as the organ has pipes (every pipe sounding at once) and 512 more;
// the engine makes more as slots sound, up to the pool's size (poolslots=).
void sizePlayersForOrgan(const std::vector<engine::render::LoadedPipeSamples::NoteSets>& notes,
                         engine::render::SlotPlayersSetup& players) {
    std::uint32_t pipes = 0, perspectives = 1;
    for (const auto& rank : notes)
        for (const auto& [note, sets] : rank) {
            ++pipes;
            for (std::uint32_t p = 0; p < sets.sets.size(); ++p)
                if (sets.sets[p]) perspectives = std::max(perspectives, p + 1);
        }
    players.perspectives = perspectives;
    players.initialSlots = pipes + 512;
}

// The wind status of every wind tick, to the designer link's clients.
class DesignerWindStatus final : public engine::living::WindStatusSink {
public:
    explicit DesignerWindStatus(live::LiveRemoteServer& link) : link_(link) {}
    void publishWindStatus(float percent, float flow) noexcept override { link_.publishWindStatus(percent, flow); }
    void publishRankWind(std::uint32_t slot, std::int32_t rankId, float percent, float flow) noexcept override {
        link_.publishRankWind(slot, rankId, percent, flow);
    }

private:
    live::LiveRemoteServer& link_;
};

// The tuning settings the living organ takes: the wind and the drawing as the tuning state says
// (the command line's overrides, else the user's share of the organ's defaults), once loaded.
void applyTuningValues(engine::living::LivingOrganOptions& living) {
    auto* installed = Installed<settings::PlayerSettings>::find();
    if (installed == nullptr || !installed->organ.tuning.tuningLoaded) return;
    const settings::PipeTuning& tuning = installed->organ.tuning;
    living.windPercent = tuning.engineWindPercent.load();
    living.attractionPercent = tuning.engineCouplingPercent.load();
    living.attractionTimeMs = tuning.engineAttractionTimeMs.load();
}

// The output thread's class as the coordinator read it, and the workers' as they took it.
std::string dispatcherClassText(const engine::render::WorkerClassReport& r) {
    return platform::schedulingClassText({r.dispatcherPolicy, r.dispatcherPriority, r.dispatcherNice});
}
std::string workerClassText(const engine::render::WorkerClassReport& r, int policy, int priority) {
    return platform::schedulingClassText({policy, priority, r.workerNice});
}

}  // namespace

// What the constructor's steps hand on to each other; gone when the assembly is made.
struct EngineAssembly::Making {
    Making(const EngineAssemblyInputs& inputs, EngineRecords engineRecords)
        : in(inputs), o(*inputs.options), organ(*inputs.organ), records(std::move(engineRecords)) {}

    // Where the assembly's messages go (nowhere without a caller's log).
    void log(const std::string& line) const {
        if (in.log) in.log(line);
    }
    void warn(const std::string& line) const {
        if (in.warn)
            in.warn(line);
        else
            log(line);
    }

    const EngineAssemblyInputs& in;
    const RunOptions& o;
    const organ::Organ& organ;
    // The engine's records as the options fill them (the mapping `sntool options` prints).
    const EngineRecords records;
    std::size_t rows = 1;  // engine rows, at least one
    JsonValue document;    // organ.json
    settings::PlayerSettings* playerSettings = nullptr;
    // The recordings the players are handed at note-on, by engine row (none for the tone job).
    std::vector<const engine::render::LoadedPipeSamples::NoteSets*> sampleRows;
    const engine::render::LoadedPipeSamples* loaded = nullptr;
    std::vector<float> rankDamping;
    std::vector<engine::living::DamperBinding> damperBindings;
};

EngineAssembly::EngineAssembly(const EngineAssemblyInputs& in) {
    Making m(in, engineRecordsFor(*in.options, snstream::streamSettings(), snstream::loadOptionFlags(),
                                  in.renderWorkers));
    engineRows_ = logic::rankRowsOfOrgan(m.organ);
    m.rows = std::max<std::size_t>(engineRows_.size(), 1);
    m.document = parseJson(*in.organDocument);
    designDefaultPipe(m);
    takeRecordings(m);
    readDampers(m);
    makeTremulantVariants(m);
    makeRenderJobs(m);
    makeEngine(m);
    makeLivingOrgan(m);
    wireBridge(m);
    followBridge(m);
    makeVoicing(m);
    startDesignerLinkOf(m);
    connectEngine(m);
    selectStops(in);
    wiring_->bridge->commit();
    prepareTuning(m);
    publishToVoicing();
}

// The default pipe's record, designed once with the DSP mode's changes (and the load test's pitch
// shift), fills every pipe of both tables; the voicing ring brings each pipe's own.
void EngineAssembly::designDefaultPipe(Making& m) {
    const RunOptions& o = m.o;
    params_ = std::make_unique<engine::kernels::PipeParamTables>(m.rows);
    settings::PipeVoicingInput voicing = designInputFor(o.dspMode);
    m.playerSettings = Installed<settings::PlayerSettings>::find();
    if (o.modDsp && o.forceFilterMask != 0)
        settings::fillForcedFilterDefaults(voicing, static_cast<int>(o.forceFilterMask));
    settings::PipeParams record;
    engine::kernels::designPipeParams(record, voicing, static_cast<float>(m.in.sampleRate));
    if (o.modDsp && std::isfinite(o.pitchCents)) {
        voicing.pitchCents += static_cast<float>(o.pitchCents);
        engine::kernels::designPipeParams(record, voicing, static_cast<float>(m.in.sampleRate));
        m.log("pitch shift for the load test: " + std::to_string(o.pitchCents) + " cents in the initial targets of " +
              std::to_string(m.rows) + " ranks");
    }
    std::fill(params_->designed.begin(), params_->designed.end(), record);
    std::fill(params_->live.begin(), params_->live.end(), record);
}

// The recordings the players are handed at note-on, by engine row, or the declared pipes of the
// tone job.
void EngineAssembly::takeRecordings(Making& m) {
    if (!m.in.toneJob) {
        m.sampleRows = engine::render::LoadedPipeSamples::rowsByRankId(engineRows_, *m.in.loadedRows, *m.in.loadedNotes);
        auto lookup = std::make_unique<engine::render::LoadedPipeSamples>(m.sampleRows);
        m.loaded = lookup.get();
        samples_ = std::move(lookup);
        bands_ = std::make_unique<engine::render::SampleBandSource>(m.sampleRows);
        for (const auto& [id, row] : engineRows_)
            if (m.loaded->rankLoaded(row)) loadedRowIds_.push_back(id);
    } else {
        samples_ = std::make_unique<engine::voice::DeclaredSamples>(logic::rankRowInfoFromOrgan(m.organ, engineRows_));
        for (const auto& [id, row] : engineRows_) loadedRowIds_.push_back(id);
    }
}

// Dampers: a rank's damping factor per frame from its decay, and the property that switches it.
// A section that cannot be read leaves the organ without dampers.
void EngineAssembly::readDampers(Making& m) {
    m.rankDamping.assign(m.rows, 0.0f);
    try {
        for (const auto& [id, damper] : organ::loadDamperSettings(m.document)) {
            const auto row = engineRows_.find(id);
            if (row == engineRows_.end()) continue;
            m.rankDamping[static_cast<std::size_t>(row->second)] = damperCoefficient(damper.decayMs, m.in.sampleRate);
            m.damperBindings.push_back({row->second, damper.enablePath});
        }
    } catch (const std::exception& e) {
        m.log(std::string("Damper settings: ") + e.what());
        std::fill(m.rankDamping.begin(), m.rankDamping.end(), 0.0f);
        m.damperBindings.clear();
    }
}

// The sampled tremulants' variant table, indexed by loaded rank (the players see the organ's rank
// rows); none without tremulants.
void EngineAssembly::makeTremulantVariants(Making& m) {
    const EngineAssemblyInputs& in = m.in;
    if (in.tremulants == nullptr || in.tremulants->entries.empty()) return;
    std::vector<std::uint64_t> tremulantMasks;
    const TremulantRankLists lists = in.tremulants->rankLists();
    std::map<std::int32_t, std::int32_t> loadedIndex;
    for (const std::int32_t id : loadedRowIds_) {
        loadedIndex[id] = static_cast<std::int32_t>(tremulantMasks.size());
        tremulantMasks.push_back(tremulantRankMask(lists, id));
    }
    tremulants_ = std::make_unique<TremulantVariantTable>(*in.tremulants, tremulantMasks,
                                                          in.tables->tremulantVariant(), in.tables->capacity());
}

// What renders a slot: the sample players over the loaded recordings, or a test tone.
void EngineAssembly::makeRenderJobs(Making& m) {
    const EngineAssemblyInputs& in = m.in;
    if (in.toneJob) {
        jobs_ = std::make_unique<engine::render::ToneJobFactory>();
        return;
    }
    engine::render::SlotPlayersSetup players;
    players.settings = m.records.voice;
    players.r2Prefetch = m.records.r2Prefetch;
    players.loopLeadMs = m.records.loopLeadMs;
    players.loopPrefetchOnce = m.records.loopPrefetchOnce;
    players.params = params_.get();
    players.rankDamping = m.rankDamping;
    if (in.loadedNotes != nullptr) sizePlayersForOrgan(*in.loadedNotes, players);
    if (tremulants_ != nullptr) {
        players.rankVariants = in.tables->tremulantVariant();
        players.rankVariantCount = in.tables->capacity();
        std::map<std::int32_t, std::int32_t> loadedIndex;
        for (std::size_t i = 0; i < loadedRowIds_.size(); ++i)
            loadedIndex[loadedRowIds_[i]] = static_cast<std::int32_t>(i);
        players.rankVariantEntries = loadedIndexOfEngineRows(engineRows_, loadedIndex);
    }
    jobs_ = std::make_unique<engine::render::SampleJobFactory>(std::move(players), m.records.sampleJob);
}

// The voice engine with its pool and render workers.
void EngineAssembly::makeEngine(Making& m) {
    m.log("Organ global sample trim: -6.0 dB (before bus summation)");
    m.log("parallel audio worker creation started");
    engine::block::VoiceEngineSetup setup = m.records.setup;
    setup.pool.rankCount = static_cast<std::int32_t>(engineRows_.size());
    setup.warmupFrames = m.in.warmupFrames;
    setup.referenceLive = referenceLiveMode();
    if (m.in.measureWorkerCpu) setup.workers.threadCycles = true;
    setup.overloadGuard = m.in.overloadGuard;
    m.log("BEGIN voice pool allocation; bytes=" + std::to_string(engine::voice::voicePoolBytes(setup.pool.slotCount)));
    engine_ = std::make_unique<engine::block::VoiceEngine>(m.in.sampleRate, setup, *samples_, *jobs_);
    m.log("END voice pool allocation");
    workers_ = setup.workers.workers;
    m.log("parallel audio workers ready");
}

// The polyphony manager, wind, swell boxes and noise over the engine's pool, with the tuning
// state's wind and drawing. A part that cannot be read is said and left out; the organ plays on
// without it.
void EngineAssembly::makeLivingOrgan(Making& m) {
    const EngineAssemblyInputs& in = m.in;
    engine::living::LivingOrganOptions livingOptions = m.records.living;
    applyTuningValues(livingOptions);
    livingOptions.windStatus = m.o.livePort != 0 && in.logicText != nullptr;
    if (const char* root = std::getenv("SONNARIUS_REFERENCE_ROOT"); root != nullptr && *root != '\0') {
        livingOptions.referenceRoot = root;
        std::error_code ignored;  // a folder that cannot be made shows as logs that are not written
        std::filesystem::create_directories(std::filesystem::path(root) / "results", ignored);
    }
    // The swell boxes follow their pedals in the logic the bridge below drives (bound once the
    // bridge exists, before the engine plays a block), or the caller's without a logic.
    pedals_ = std::make_unique<engine::living::LogicEnclosurePedals>();
    engine::living::LivingOrganInputs livingInputs;
    livingInputs.pedals = in.logicText != nullptr ? pedals_.get() : in.pedalsWithoutLogic;
    livingInputs.params = m.o.modDsp && !in.toneJob ? params_.get() : nullptr;
    livingInputs.bands = bands_.get();
    livingInputs.loaded = m.loaded;
    living_ = engine::living::makeLivingOrgan(m.organ, *in.organDocument, m.o.sampleRoot, engineRows_, engine_->pool(),
                                              livingOptions, livingInputs);
    for (const std::string& message : living_->messages) m.log(message);
    for (const std::string& warning : living_->warnings) m.warn(warning);
    if (living_->noise != nullptr && living_->noise->configured()) {
        // Where each noise bus belongs among the perspectives' group buses.
        const NoiseRouting routing = routeNoiseBuses(living_->noise->buses(), busPerspectiveNames(m.organ),
                                                     m.organ.divisions.size());
        for (const std::string& line : routing.lines) m.log(line);
    }
    if (auto* cache = Installed<snstream::PageCache>::find(); cache != nullptr)
        engine::living::feedStreamPressure(*living_, *cache);
}

// The bridge over the engine's pipes, with the organ's logic, the noises' and tremulants' hooks
// and the registration aids, which load once the logic is.
void EngineAssembly::wireBridge(Making& m) {
    const EngineAssemblyInputs& in = m.in;
    logic::BridgeWiringSetup wiringSetup;
    wiringSetup.logicText = in.logicText;
    wiringSetup.followLogicClock = true;
    wiringSetup.extra.profile = in.noteStartProfile;
    if (living_->organ != nullptr && living_->noise != nullptr) {
        wiringSetup.extra.noise = living_->noise.get();
        for (const organ::NoiseEffectBinding& b : living_->effectBindings)
            wiringSetup.extra.noiseBindings.push_back(
                {b.property, {b.trigger.kind, b.trigger.manual, b.trigger.number}});
    }
    if (tremulants_ != nullptr) {
        wiringSetup.extra.hooks = tremulants_.get();
        wiringSetup.extra.tremulantPressedPaths = in.tremulants->pressedPaths();
    }
    if (in.setter != nullptr || in.crescendo != nullptr || in.combinations != nullptr) {
        // The aids run before the load-test host's key load, which they pass on to.
        aidSources_ = std::make_unique<registration::AidBlockSources>(in.setter, in.crescendo, in.combinations,
                                                                      wiringSetup.extra.hooks, in.harness);
        wiringSetup.extra.hooks = aidSources_.get();
    }
    wiring_ = std::make_unique<logic::BridgeWiring>(m.organ, engine_->voices(), wiringSetup);
    if (tremulants_ != nullptr) tremulants_->bind(wiring_->runtime.get());
    if (aidSources_ == nullptr || wiring_->runtime == nullptr) return;
    const auto log = [&m](const std::string& line) { m.log(line); };
    const registration::AidProfilesOfRun none;
    const registration::AidProfilesOfRun& profiles = in.aidProfiles != nullptr ? *in.aidProfiles : none;
    if (in.setter != nullptr)
        setterStartup_ = registration::loadSetterAtStartup(
            *in.setter, *in.organDocument, registration::RuntimeSetterLogic(*wiring_->runtime), profiles.setter, log);
    if (in.crescendo != nullptr)
        registration::loadCrescendoAtStartup(*in.crescendo, *in.organDocument, *wiring_->runtime, profiles.crescendo,
                                             log);
    if (in.combinations != nullptr)
        registration::loadCombinationsAtStartup(*in.combinations, *in.organDocument, *wiring_->runtime,
                                                profiles.combinations, log);
    aidSources_->bind(wiring_->runtime.get(), &wiring_->log);
}

// What the bridge follows: the MIDI channels as midimap= says, the tuning's transposition, and
// the swell boxes' pedal properties (a box without its property in the logic is refused).
void EngineAssembly::followBridge(Making& m) {
    for (std::size_t c = 0; c < m.o.midiMap.size() && c < wiring_->keys.channelMap.size(); ++c)
        wiring_->keys.channelMap[c] = m.o.midiMap[c];
    if (m.playerSettings != nullptr && m.playerSettings->organ.tuning.tuningLoaded)
        wiring_->transpose.store(m.playerSettings->organ.tuning.engineTranspose.load());
    if (wiring_->runtime != nullptr && living_->enclosures.count() > 0) {
        const std::string missing = pedals_->bind(*wiring_->runtime, living_->boxes);
        if (!missing.empty())
            throw std::runtime_error(swellPedalMissingText(missing));
    }
}

// The dampers over the logic, and with moddsp=1 each pipe's own voicing: the note records, the
// drain of the voicing ring and the stress alternation.
void EngineAssembly::makeVoicing(Making& m) {
    dampers_ = std::make_unique<engine::living::RankDampers>(m.rows, std::move(m.damperBindings));
    dampers_->bind(wiring_->runtime.get());
    if (!m.o.modDsp || m.in.toneJob) return;
    noteRecords_ = std::make_unique<engine::living::LivePipeNoteRecords>(*params_);
    noteRecords_->setDrawing(living_->interaction != nullptr ? &living_->couplings : nullptr, living_->voicing.get());
    engine_->pool().setNoteRecords(noteRecords_.get());
    if (m.playerSettings != nullptr)
        voicing_ =
            std::make_unique<engine::block::VoicingDrain>(*m.playerSettings->voicingRing, *params_, engine_->pool());
    if (m.o.stressDsp)
        stress_ = std::make_unique<engine::block::StressAlternation>(*params_, static_cast<float>(m.in.sampleRate));
}

// The designer link: the tool's property commands and wind edits are taken by the block, the
// wind status goes back to it after every wind tick.
void EngineAssembly::startDesignerLinkOf(Making& m) {
    if (m.o.livePort == 0 || wiring_->runtime == nullptr) return;
    designerLink_ = startDesignerLink(*wiring_->runtime, *m.in.logicText, static_cast<std::uint16_t>(m.o.livePort),
                                      organ::computeSampleSetId(m.document), m.in.log);
    if (living_->organ != nullptr) {
        windStatus_ = std::make_unique<DesignerWindStatus>(*designerLink_);
        living_->organ->setWindStatus(windStatus_.get());
    }
    m.log("Designer live connection active at 127.0.0.1:" + std::to_string(m.o.livePort));
}

// What the block drives, and the perspective mixer's stored levels and delays.
void EngineAssembly::connectEngine(Making& m) {
    engine::block::EngineConnections connections;
    connections.living = living_->organ.get();
    connections.bridge = wiring_->bridge.get();
    connections.logicRuntimeLoaded = wiring_->runtime != nullptr;
    connections.midi = m.in.midi;
    connections.aids =
        aidSources_ != nullptr ? static_cast<logic::BlockLogicSources*>(aidSources_.get()) : m.in.harness;
    connections.designer = designerLink_.get();
    connections.voicing = voicing_.get();
    connections.dampers = dampers_->empty() ? nullptr : dampers_.get();
    connections.stress = stress_.get();
    engine_->connect(connections);
    auto& controls = engine_->perspectives();
    if (m.playerSettings == nullptr) return;
    const settings::MixerValues& mixer = m.playerSettings->organ.mixerValues;
    for (std::size_t p = 0; p < controls.gain.size(); ++p) {
        controls.gain[p].store(static_cast<float>(std::pow(10.0, mixer[2 * p] / 20.0)));
        controls.delayMs[p].store(mixer[2 * p + 1]);
    }
}

// The tuning of every pipe from its recording, and the voicing code's designer over this engine:
// the timer's next duty designs every pipe with its tuning and voicing.
void EngineAssembly::prepareTuning(Making& m) {
    if (m.playerSettings == nullptr || m.in.toneJob) return;
    std::vector<int> rankIds;
    std::vector<settings::RankTuningSamples> rankSamples;
    for (const auto& [id, row] : engineRows_) {
        if (!m.loaded->rankLoaded(row)) continue;
        rankIds.push_back(id);
        settings::RankTuningSamples& keys = rankSamples.emplace_back();
        for (const auto& [note, sets] : *m.sampleRows[static_cast<std::size_t>(row)]) {
            if (note < logic::kFirstKeyNote || note >= logic::kFirstKeyNote + 61) continue;
            std::vector<settings::TuningSampleSet> tuningSets;
            for (const auto& set : sets.sets) {
                if (!set) continue;
                tuningSets.push_back({set->mainOnly, set->main.pitch > 0 ? set->main.pitch : std::nan("")});
            }
            keys[static_cast<std::size_t>(note - logic::kFirstKeyNote)] = std::move(tuningSets);
        }
    }
    m.playerSettings->organ.tuning.prepareTuning(rankIds, rankSamples);
}

EngineAssembly::~EngineAssembly() {
    withdrawFromVoicing();
    if (designerLink_ != nullptr) {
        if (wiring_->runtime != nullptr) wiring_->runtime->setChangeCallback({});
        designerLink_->stop();
    }
}

void EngineAssembly::selectStops(const EngineAssemblyInputs& in) {
    const RunOptions& o = *in.options;
    const auto& switches = wiring_->routing.switches;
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
        } else if (wiring_->runtime != nullptr && i < paths.size()) {
            wiring_->runtime->getDigital(paths[i], on);
        }
        if (in.tables != nullptr && i < in.tables->capacity()) in.tables->switchState()[i].exchange(on ? 1 : 0);
        wiring_->switchStates[i].exchange(on ? 1 : 0);
        if (on) ++stopsOn_;
    }
    if (active && stopsOn_ == 0) throw std::runtime_error(kNoStopDrawnBySelection);
}

bool EngineAssembly::anyStopDrawn() const {
    const auto& switches = wiring_->routing.switches;
    for (std::size_t i = 0; i < switches.size() && i < wiring_->switchStates.size(); ++i)
        if (!switches[i].coupler && wiring_->switchStates[i].load(std::memory_order_relaxed) != 0) return true;
    return false;
}

void EngineAssembly::publishToVoicing() {
    auto* installed = Installed<settings::PlayerSettings>::find();
    if (installed == nullptr || voicing_ == nullptr) return;
    const engine::living::LivingOrganSet& living = *living_;
    pipeDesigner_ = std::make_unique<engine::living::EnginePipeDesigner>(
        living.wind, living.windVoicing, installed->engineRanks, living.voicing != nullptr,
        static_cast<float>(engine_->sampleRate()));
    settings::OrganSettings& organ = installed->organ;
    organ.updates.setDesigner(pipeDesigner_.get());
    organ.voicing.perspectiveCount =
        std::clamp(static_cast<int>(organ::currentOrgan() != nullptr ? organ::currentOrgan()->perspectives.size() : 1),
                   1, settings::kMaxPerspectiveCount);
    settings::EngineRankTable& table = installed->engineRanks;
    LockGuard lock(table.organMutex);
    table.rankIndex.clear();
    // The voicing ring carries engine rows: the rows of the parameter tables and the slot map.
    for (const std::int32_t id : loadedRowIds_) table.rankIndex[id] = engineRows_.at(id);
    table.engineRunning = true;
    published_ = true;
}

void EngineAssembly::withdrawFromVoicing() {
    if (!published_) return;
    auto* installed = Installed<settings::PlayerSettings>::find();
    if (installed == nullptr) return;
    {
        settings::EngineRankTable& table = installed->engineRanks;
        LockGuard lock(table.organMutex);
        table.rankIndex.clear();
        table.engineRunning = false;
    }
    installed->organ.updates.setDesigner(nullptr);
    published_ = false;
}

void EngineAssembly::runTimerDuties(const std::function<void(std::string_view)>& log) {
    auto* installed = Installed<settings::PlayerSettings>::find();
    if (installed == nullptr) return;
    settings::OrganSettings& s = installed->organ;
    if (const auto line = s.tuning.tuningAppliedLine([&s] { s.updates.queueAllVoicingUpdates(); }))
        if (log) log(*line);
    if (designerLink_ != nullptr) live::drainLiveVoicingCommands(*designerLink_, s.voicing, s.updates);
    s.updates.pumpPendingUpdates();
}

void EngineAssembly::drainLogs(const std::function<void(std::string_view)>& sink, std::uint64_t nowMs) {
    engine_->drainLog(sink);
    wiring_->log.drain(sink);
    // The polyphony logs are written here, off the audio thread; each keeps its own interval.
    if (living_->organ != nullptr && living_->logs != nullptr) {
        living_->logs->writePolyStats(nowMs);
        living_->logs->writePolyDecisionsLog(nowMs);
    }
}

std::optional<std::string> EngineAssembly::takeWorkerClassLine() {
    if (workerClassLogged_) return std::nullopt;
    auto line = workerClassLine(engine_->workerClass(), workers_);
    workerClassLogged_ = line.has_value();
    return line;
}

std::optional<std::string> EngineAssembly::takeOutputClassLine() {
    if (outputClassLogged_) return std::nullopt;
    auto line = outputThreadClassLine(engine_->workerClass());
    outputClassLogged_ = line.has_value();
    return line;
}

std::optional<std::string> outputThreadClassLine(const engine::render::WorkerClassReport& r) {
    if (!r.dispatcherSeen) return std::nullopt;
    if (r.dispatcherPolicy == SCHED_FIFO || r.dispatcherPolicy == SCHED_RR)
        return "output thread: " + dispatcherClassText(r);
    return "output thread: " + dispatcherClassText(r) +
           ", without real-time scheduling: other threads can delay its blocks (RLIMIT_RTPRIO or CAP_SYS_NICE "
           "allows a real-time class, and a JACK server started with -R gives its clients one)";
}

std::optional<std::string> workerClassLine(const engine::render::WorkerClassReport& r, std::uint32_t workers) {
    if (workers < 2 || !r.known) return std::nullopt;
    if (r.workerPriority == 0)
        return "render workers: " + workerClassText(r, SCHED_OTHER, 0) + " (the output thread runs in " +
               dispatcherClassText(r) + ")";
    if (r.refused == 0)
        return "render workers: " + workerClassText(r, r.dispatcherPolicy, r.workerPriority) +
               ", one below the output thread";
    return "render workers: " + std::to_string(r.refused) + " of " + std::to_string(workers - 1) + " stay in " +
           workerClassText(r, SCHED_OTHER, 0) + " (" + workerClassText(r, r.dispatcherPolicy, r.workerPriority) +
           " refused: " + std::strerror(r.refusal) + "; RLIMIT_RTPRIO or CAP_SYS_NICE allows it)";
}

}  // namespace sonnarius::program
