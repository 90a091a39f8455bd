#include "player/program/organ_loading.h"
#include "common/shown_name.h"

#include <charconv>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <set>
#include <stdexcept>

#include "common/json_parser.h"
#include "platform/memory_query.h"
#include "platform/process_memory.h"
#include "platform/settings_folder.h"
#include "platform/sha256.h"
#include "player/base/file_contents.h"
#include "player/base/reference_root.h"
#include "player/base/start_log.h"
#include "player/base/terminal_words.h"
#include "player/engine/voice/voice_pool.h"
#include "player/loading/analysis_exports.h"
#include "player/loading/full_ram_preload.h"
#include "player/loading/load_config.h"
#include "player/loading/r2_cue_pages.h"
#include "player/loading/rank_loading.h"
#include "player/loading/recording_header.h"
#include "player/loading/release_analysis.h"
#include "player/loading/resident_memory.h"
#include "player/loading/startup_cache_session.h"
#include "player/midifile/piece_length.h"
#include "player/organ/enclosures.h"
#include "player/organ/organ_project.h"
#include "player/organ/organ_sample_path.h"
#include "player/organ/perspective_limit.h"
#include "player/pages/page_cache.h"
#include "player/pages/page_pool.h"
#include "player/pages/source.h"
#include "player/pages/stream_counters.h"
#include "player/pages/stream_options.h"
#include "player/pages/stream_service.h"
#include "player/samples/container_registry.h"
#include "player/samples/sample_read_options.h"
#include "player/program/status_posts.h"

namespace sonnarius::program {

namespace {

std::string lengthPrefixed(const std::string& text) { return std::to_string(text.size()) + ":" + text + "|"; }

char bit(bool b) { return b ? '1' : '0'; }

std::uint64_t elapsedMs(std::chrono::steady_clock::time_point since) {
    return static_cast<std::uint64_t>(
        std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - since).count());
}

std::uint64_t elapsedMicros(std::chrono::steady_clock::time_point since) {
    return static_cast<std::uint64_t>(
        std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::steady_clock::now() - since).count());
}

// Where the startup cache lies: "cache" under the results root of a reference run
// (SONNARIUS_REFERENCE_ROOT), else the user's cache folder.
std::filesystem::path startupCacheFolder() {
    if (const auto root = base::referenceRootVariable()) return std::filesystem::path(*root) / "cache";
    return cacheDirectory();
}

loading::StartupCacheSessionSetup startupCacheSetup(const RunOptions& options, const std::string& identity,
                                                    const std::string& organName) {
    loading::StartupCacheSessionSetup s;
    // A mounted container holds its own tables; no cache is read or written beside it.
    s.enabled = options.containerPath.empty() && !samples::containerRegistry().mounted.load();
    s.loadCache = options.loadCache;
    s.metadata = options.startupMeta;
    s.probe = options.startupProbe;
    s.pcm24Pages = snstream::streamSettings().cacheFormatPcm24;
    s.root = options.sampleRoot;
    s.secretFolder = settingsDirectory();
    s.identity = identity;
    s.organName = organName;
    if (options.sampleKey) s.sampleKey = *options.sampleKey;
    if (s.enabled) {
        std::error_code ec;
        std::filesystem::create_directories(startupCacheFolder(), ec);
        s.file = startupCacheFile(options);
    }
    return s;
}

// The loaded sets by rank id for the analysis functions, and back: the sets themselves stay where
// they are (the maps hold them by pointer), so the voices' layers do not move.
class RanksById {
public:
    explicit RanksById(LoadedPlayerOrgan& loaded) : loaded_(loaded) {
        for (std::size_t i = 0; i < loaded.rankIds.size(); ++i) ranks[loaded.rankIds[i]] = std::move(loaded.notes[i]);
    }
    ~RanksById() {
        for (std::size_t i = 0; i < loaded_.rankIds.size(); ++i)
            loaded_.notes[i] = std::move(ranks[loaded_.rankIds[i]]);
    }
    RanksById(const RanksById&) = delete;
    RanksById& operator=(const RanksById&) = delete;
    loading::LoadedRanks ranks;

private:
    LoadedPlayerOrgan& loaded_;
};

// bandsout=, qualityout= and derivedout= in their order, and between them the two-point marks of
// a mounted quality table with their summary line. The exit code when an export mode ran.
std::optional<int> runExportModes(LoadedPlayerOrgan& loaded, const RunOptions& o) {
    RanksById byId(loaded);
    const auto exported = [&loaded](const std::string& error, const std::string& done, const std::string& failed,
                                    const std::string& path) {
        if (error.empty()) {
            base::startLogString(done);
            loaded.exportReport += done + ": " + shownName(path) + "\n";
            return 0;
        }
        base::startLogString(failed + ": " + error);
        loaded.exportReport += failed + ": " + error + "\n";
        return 3;
    };
    if (!o.bandsOut.empty()) {
        loading::ExportCounts counts;
        const std::string error = loading::exportBandProfiles(byId.ranks, o.bandsOut, counts);
        if (error.empty()) base::startLogString(loading::bandExportLine(counts));
        return exported(error, "band profiles exported, exiting", "band profile export FAILED", o.bandsOut);
    }
    if (!o.qualityOut.empty()) {
        loading::ExportCounts counts;
        const std::string error = loading::exportRepitchQuality(byId.ranks, o.qualityOut, counts);
        if (error.empty()) base::startLogString(loading::qualityExportLine(counts));
        const int code = exported(error, "repitch quality exported", "repitch quality export FAILED", o.qualityOut);
        if (code != 0 || o.derivedOut.empty()) return code;
    }
    loading::TwoPointOptions twoPoint;
    twoPoint.thresholdDb = o.repitchLinearDb;
    twoPoint.quietReleaseAmplitude = o.releaseLinearGain;
    loading::logRepitchQualitySummary(byId.ranks, twoPoint);
    if (!o.derivedOut.empty()) {
        loading::ExportCounts counts;
        return exported(loading::exportDerivedValues(byId.ranks, o.sampleRoot, o.derivedOut, counts),
                        "derived values exported, exiting", "derived export FAILED", o.derivedOut);
    }
    return std::nullopt;
}

// The page cache's budget once everything resident is loaded: what the process RAM target
// (ramlimit=) leaves beside the memory that is not page cache, less a reserve, and never more than
// the cache limit. Resident encrypted forms keep the cache limit; full RAM holds every page already.
std::uint64_t streamingBudget(const RunOptions& o, std::uint64_t cacheLimitMiB) {
    const snstream::LoadOptionFlags& flags = snstream::loadOptionFlags();
    if (o.fullRam) return cacheLimitMiB;
    if (flags.residentWax || flags.residentCtr || flags.residentSnc2) {
        snstream::streamService().setBudgetBytes(std::max<std::uint64_t>(64, cacheLimitMiB) << 20);
        return cacheLimitMiB;
    }
    std::uint64_t process = 0;
    if (const auto memory = platform::readProcessMemory())
        process = std::max(memory->workingSetBytes, memory->privateBytes);
    const std::uint64_t cache = snstream::streamCounters().committedPageBytes.load();
    const StreamRamBudget budget = streamRamBudget(o.ramLimitMiB, process, cache, cacheLimitMiB);
    if (!budget.refusal.empty()) throw std::runtime_error(budget.refusal);
    if (budget.cacheAboveBudget)
        base::startLogString("WARNING: pinned startup cache exceeds adjusted streaming cache target");
    snstream::streamService().setBudgetBytes(std::max<std::uint64_t>(64, budget.budgetMiB) << 20);
    base::startLogString("stream RAM target=" + std::to_string(o.ramLimitMiB) +
                         " MiB; noncache=" + std::to_string(budget.nonCacheBytes >> 20) +
                         " MiB; cache limit=" + std::to_string(budget.budgetMiB) + " MiB");
    return budget.budgetMiB;
}

// The pinned chunks (every streamed entry's head, release start and loop ranges) stay for the
// whole run and lie outside the chunk budget, which governs only the chunks loaded on demand: with
// long recordings they can hold far more than the budget.
void logChunkMemory() {
    auto mib = [](std::uint64_t bytes) {
        char text[32];
        const auto end = std::to_chars(text, text + sizeof text, static_cast<double>(bytes) / 1048576.0,
                                       std::chars_format::fixed, 1);
        return std::string(text, end.ptr);
    };
    snstream::ChunkIoService& chunks = snstream::chunkIoService();
    const std::uint64_t budget = chunks.settings().budgetBytes;
    base::startLogString("chunk streaming: " + std::to_string(chunks.counters.blobs.load()) +
                         " entries streamed, pinned MiB " + mib(chunks.pinnedBytes()) +
                         " (heads, release starts and loop ranges; outside the budget), demand-loaded MiB " +
                         mib(static_cast<std::uint64_t>(std::max<std::int64_t>(chunks.committedBytes(), 0))) +
                         ", budget MiB " + (budget == 0 ? std::string("none") : std::to_string(budget >> 20)));
}

// The run flag cleared (SIGINT, SIGTERM): loading stops between ranks.
bool loadingStopped(const LoadingInputs& in) { return in.run != nullptr && !in.run->load(); }

// The start log's first lines of the load; the start-up table counts this load alone, also in a
// process that loaded before.
void beginLoading(const organ::Organ& organ) {
    base::startLog("audio worker started");
    snstream::StreamCounters& counters = snstream::streamCounters();
    for (std::atomic<std::uint64_t>* c :
         {&counters.deferredReleaseSources, &counters.deferredInitialPages, &counters.waxCachedHeaders,
          &counters.waxProbeMicros, &counters.waxReaderMicros, &counters.waxVerifyMicros, &counters.r2CuePagesRestored,
          &counters.r2CuePageFallbackReads})
        c->store(0);
    if (const std::string& plan = loading::loadConfig().summary; !plan.empty()) base::startLogString(plan);
    std::string line = "organ perspectives:";
    for (std::size_t p = 0; p < organ.perspectives.size() && p < organ::kMaxPerspectives; ++p)
        line += " [" + std::to_string(p) + "] " + organ.perspectives[p].folder;
    base::startLogString(line);
}

// Where the load's words on what it leaves out go: the start log and the terminal.
void sayLeftOut(const std::string& line) {
    base::startLogString(line);
    std::fprintf(stderr, "%s\n", line.c_str());
}

// The organ's load rules (the rank folders, the dampers) and, for the layout's identity, every
// layer folder: the directory scan.
loading::OrganLoadRules scanRankFolders(const LoadingInputs& in, const std::string& organDocument,
                                        LoadedPlayerOrgan& loaded) {
    const RunOptions& options = *in.options;
    const auto scanStarted = std::chrono::steady_clock::now();
    const std::filesystem::path sampleRoot = options.sampleRoot;
    loading::OrganLoadRules::Setup setup;
    setup.organ = in.organ;
    setup.organDocument = &organDocument;
    setup.sampleRoot = &sampleRoot;
    setup.maxStops = options.maxStops;
    setup.say = sayLeftOut;
    loading::OrganLoadRules rules(setup);
    if (rules.folders().empty()) throw std::runtime_error(loading::kNoRankFolders);
    loaded.layoutIdentity =
        layoutIdentity(layoutIdentityText(*in.organ, options.sampleRoot, rules.folders(), options.sampleFormatWax));
    loaded.directoryScanUs = elapsedMicros(scanStarted);
    loaded.indexedDirectories = rules.folders().size();
    return rules;
}

// What the ranks' loading shares: the organ's load rules, the cache of the previous start and the
// release analysis, whose buffers one loading thread keeps for the whole load.
struct RankLoading {
    const loading::OrganLoadRules& rules;
    loading::StartupCacheSession& startupCache;
    loading::PhaseDataContext& phaseContext;
    loading::PhaseDataCounts& phaseCounts;
};

// Every rank folder's samples, rank by rank, with progress after each; stops between ranks when
// the run is to end. Returns the rate of the recordings, which the first kept set fixes (0 when
// none was kept).
std::uint32_t loadRanks(const LoadingInputs& in, RankLoading& shared, LoadedPlayerOrgan& loaded) {
    const organ::Organ& organ = *in.organ;
    const RunOptions& options = *in.options;
    const std::vector<RankFolder>& folders = shared.rules.folders();
    LoadProgress progress;
    progress.ranks = folders.size();
    for (const RankFolder& f : folders) progress.pipes += organ.ranks.at(f.rankId).pipes.size();
    organ::PerPerspective<bool> perspectiveUsed{};
    std::uint32_t rate = 0;

    const auto samplesStarted = std::chrono::steady_clock::now();
    shared.startupCache.attach(snstream::pageCache());
    for (std::size_t c = 0; c < folders.size(); ++c) {
        if (loadingStopped(in)) throw LoadingStopped();
        const organ::OrganRank& rank = organ.ranks.at(folders[c].rankId);
        base::startLogString("Loading rank " + std::to_string(c + 1) + "/" + std::to_string(folders.size()));
        loading::RankLoadSettings settings;
        settings.choice = {options.streamMain, options.streamRelease};
        settings.deferReleasePages = [&startupCache = shared.startupCache](const std::filesystem::path& mainFile) {
            return startupCache.deferReleasePages(mainFile);
        };
        settings.phaseData = &shared.phaseContext;
        settings.phaseCounts = &shared.phaseCounts;
        settings.noteStarted = [&](int note) {
            base::startLogString("Sample metadata: rank " + std::to_string(c + 1) + "/" +
                                 std::to_string(folders.size()) + "; MIDI note=" + std::to_string(note));
        };
        settings.organRate = rate;
        auto [notes, rankRate] = shared.rules.loadRank(rank.id, settings);
        if (rate == 0) rate = rankRate;
        progress.rank = c + 1;
        progress.pipesDone += rank.pipes.size();
        if (const auto resident = platform::readResidentSetBytes()) progress.residentBytes = *resident;
        if (in.progress) in.progress(progress);
        if (notes.empty()) continue;
        for (const auto& [note, sets] : notes)
            for (std::size_t p = 0; p < organ::kMaxPerspectives; ++p)
                if (sets.sets[p]) perspectiveUsed[p] = true;
        loaded.rankRows[rank.id] = static_cast<std::int32_t>(loaded.rankIds.size());
        loaded.rankIds.push_back(rank.id);
        loaded.pipes += notes.size();
        loaded.notes.push_back(std::move(notes));
    }
    shared.startupCache.detach();
    loaded.sampleLoadUs = elapsedMicros(samplesStarted);
    for (bool used : perspectiveUsed) loaded.perspectivesWithSets += used ? 1 : 0;
    return rate;
}

// Every pipe that no mounted band table profiles is analysed from its own recordings, so the
// polyphony manager's masking stage sees the spectra of a plain-file organ too. Only the manager
// reads them, so without it the load is spared the analysis.
void profileUnrecordedBands(const RunOptions& options, LoadedPlayerOrgan& loaded) {
    const auto profilingStarted = std::chrono::steady_clock::now();
    if (options.polyManager)
        for (auto& notes : loaded.notes) loading::analyseUnrecordedBandProfiles(notes, loaded.bandProfiles);
    loaded.bandProfileMs = elapsedMs(profilingStarted);
}

// The ranks with a damper and the property that switches it; the engine assembly takes their
// coefficients from the decay at the engine's rate.
void bindDampers(const std::map<int, organ::DamperSettings>& dampers, LoadedPlayerOrgan& loaded) {
    for (std::size_t r = 0; r < loaded.rankIds.size(); ++r) {
        const auto damper = dampers.find(loaded.rankIds[r]);
        if (damper == dampers.end()) continue;
        loaded.dampers.push_back({static_cast<std::int32_t>(r), damper->second.enablePath});
    }
}

// The register index, its names and switches in the per-register tables, and a button for each.
void publishRegisters(const LoadingInputs& in, LoadedPlayerOrgan& loaded) {
    RegisterTables& tables = *in.tables;
    loaded.index = buildRegisterIndex(*in.organ, loaded.rankRows);
    const std::size_t entries = loaded.index.entryCount();
    if (entries > tables.capacity())
        throw std::runtime_error("Internal: per-register tables are smaller than the number of stops and couplers");
    for (std::size_t i = 0; i < entries; ++i) {
        tables.names()[i] = loaded.index.routing.switches[i].name;
        tables.switchState()[i].store(0);
    }
    tables.registerCount.store(static_cast<std::uint32_t>(entries), std::memory_order_release);
    for (std::size_t i = 0; i < entries; ++i) in.window->postRegisterButton(i);
}

// The player plays through its logic document; without one there is nothing to route keys.
void loadLogic(const LoadingInputs& in, LoadedPlayerOrgan& loaded) {
    const RunOptions& options = *in.options;
    if (options.logicJson.empty()) throw std::runtime_error(kNoLogicDocument);
    loaded.runtime = std::make_unique<logic::LogicRuntime>();
    loaded.logic = logic::loadOrganLogic(*loaded.runtime, *in.logicText, loaded.index.routing,
                                         loaded.rankRows);
    base::startLogString(loaded.logic.summary);
    if (in.tremulants != nullptr) loaded.tremulants = *in.tremulants;
    if (!checkTremulantLogic(loaded.tremulants, *loaded.runtime))
        throw std::runtime_error(kTremulantLogicMissing);
    const TremulantRankLists tremulantRanks = loaded.tremulants.rankLists();
    for (const std::int32_t id : loaded.rankIds) loaded.tremulantMasks.push_back(tremulantRankMask(tremulantRanks, id));
}

// The sources are complete and the logic is loaded: a fresh cache when this load was not a hit.
// The R2 recordings kept their cue pages for the save; unless they stay resident
// (r2prefetch=resident) they give them up now, as a start from the cache never loads them. Those
// ready to release at once (cue page in memory) are counted.
void finishStartupCache(RankLoading& shared, LoadedPlayerOrgan& loaded) {
    const snstream::R2Prefetch r2Prefetch = shared.phaseContext.r2Prefetch;
    loading::StartupCacheEntries cacheEntries;
    if (shared.startupCache.saves())
        for (const auto& notes : loaded.notes)
            loading::collectStartupCacheEntries(notes, r2Prefetch == snstream::R2Prefetch::Resident, cacheEntries);
    loaded.startupCache = shared.startupCache.finish(cacheEntries);
    loaded.analysedSets = shared.phaseCounts.analysed;
    for (const auto& notes : loaded.notes)
        loaded.r2ResidentPages += loading::settleR2CuePages(loading::r2Sources(notes), r2Prefetch);
}

// Full RAM: every page read now, so that playback never reads the disk.
void preloadFullRam(const LoadingInputs& in, LoadedPlayerOrgan& loaded) {
    std::uint64_t missing = 0;
    const auto sources = loading::fullRamSources(loaded.notes, missing);
    loading::FullRamSetup fullRam;
    fullRam.limitMiB = in.options->fullRamLimitMiB;
    fullRam.pcm24 = snstream::streamSettings().cacheFormatPcm24;
    fullRam.memory = platform::queryMemoryStatus();
    fullRam.progress = [&in](const std::string& text) { in.window->postStatus(text); };
    loaded.fullRam = loading::preloadFullRam(sources, missing, fullRam);
    snstream::fullRamReady().store(true);
}

// WAX reads after loading: direct reads and the block cache as asked, both off in full RAM.
void settlePlaybackReads(const RunOptions& options) {
    samples::SampleReadOptions& reads = samples::sampleReadOptions();
    reads.waxDirect.store(reads.waxDirectAsked && !options.fullRam);
    reads.waxBlockCache.store(options.fullRam ? 0 : reads.waxBlockCacheAsked);
    base::startLog(options.fullRam          ? "fullram: SSD streaming disabled for playback"
                   : reads.waxDirect.load() ? "direct WAX streaming enabled after startup"
                                            : "buffered WAX streaming enabled after startup");
}

void reportLoaded(const LoadingInputs& in, std::chrono::steady_clock::time_point started, LoadedPlayerOrgan& loaded) {
    loaded.loadMs = elapsedMs(started);
    if (const auto resident = platform::readResidentSetBytes()) loaded.residentBytes = *resident;
    if (snstream::chunkStreamingActive().load() != 0) logChunkMemory();
    base::startLog("sample loading and startup cache finished");
    in.window->postStatus(loadedStatus(loaded.rankIds.size(), loaded.pipes,
                                       loading::StartupCacheSession::statusText(loaded.startupCache)));
}

}  // namespace

std::filesystem::path startupCacheFile(const RunOptions& options) {
    if (!options.containerPath.empty()) return {};
    return loading::startupCachePath(startupCacheFolder(), options.sampleFormatWax);
}

StreamRamBudget streamRamBudget(std::uint32_t ramLimitMiB, std::uint64_t processBytes, std::uint64_t cacheBytes,
                                std::uint64_t cacheLimitMiB) {
    StreamRamBudget b;
    b.nonCacheBytes = cacheBytes < processBytes ? processBytes - cacheBytes : processBytes;
    const std::uint64_t limit = std::uint64_t{ramLimitMiB} << 20;
    if (processBytes > limit || b.nonCacheBytes + kStreamRamReserveBytes >= limit) {
        b.refusal =
            "Streaming startup already exceeds the configured process RAM target; reduce register count or increase "
            "ramlimit (ramlimit=" +
            std::to_string(ramLimitMiB) + " MiB, the process holds " + std::to_string(processBytes >> 20) + " MiB)";
        return b;
    }
    b.budgetMiB = std::min((limit - kStreamRamReserveBytes - b.nonCacheBytes) >> 20, cacheLimitMiB);
    b.cacheAboveBudget = (b.budgetMiB << 20) < cacheBytes;
    return b;
}

std::optional<std::uint32_t> organRateBeforeLoading(const organ::Organ& organ, const RunOptions& options) {
    std::vector<RankFolder> folders;
    try {
        folders = loading::selectRankFolders(organ, options.sampleRoot, options.maxStops);
    } catch (const std::runtime_error&) {
        return std::nullopt;  // nothing to load: the load says so
    }
    // A few headers at most: the first stereo Main decides, as it decides the load's rate.
    constexpr int kHeadersRead = 16;
    int read = 0;
    for (const RankFolder& folder : folders) {
        const organ::OrganRank& rank = organ.ranks.at(folder.rankId);
        for (int note = 36; note <= 96; ++note) {
            for (std::size_t p = 0; p < organ.perspectives.size() && p < organ::kMaxPerspectives; ++p) {
                std::optional<std::filesystem::path> main;
                try {
                    main = organ::OrganSampleLookup(options.sampleRoot, rank, note, organ.perspectives[p].id)
                               .resolve("Main");
                } catch (const std::runtime_error&) {
                    return std::nullopt;  // a reference the load refuses, with its words
                }
                if (!main) continue;
                if (++read > kHeadersRead) return std::nullopt;
                const auto header = loading::readRecordingHeader(*main);
                if (header && header->channels == 2 && header->sampleRate > 0) return header->sampleRate;
            }
        }
    }
    return std::nullopt;
}

std::int32_t pieceRateBeforeLoading(const organ::Organ& organ, const RunOptions& options) {
    const std::optional<std::uint32_t> rate = organRateBeforeLoading(organ, options);
    return rate ? static_cast<std::int32_t>(*rate) : midifile::kRateBeforeLoading;
}

std::string layoutIdentityText(const organ::Organ& organ, const std::filesystem::path& sampleRoot,
                               const std::vector<RankFolder>& folders, bool wax) {
    static const char* const kLayers[] = {"Main", "R0", "R1", "R2", "Tr", "RTr", "Tr2", "RTr2"};
    const std::size_t perspectives = std::min<std::size_t>(organ.perspectives.size(), organ::kMaxPerspectives);
    std::string text = "register-layout-v5-explicit-sample-references|" + std::to_string(perspectives) + "|";
    for (std::size_t p = 0; p < perspectives; ++p) text += lengthPrefixed(organ.perspectives[p].folder);
    text += wax ? "wax\n" : "wav\n";
    const auto root = std::filesystem::absolute(sampleRoot).lexically_normal();
    for (const RankFolder& f : folders) {
        const auto folder = std::filesystem::absolute(f.folder).lexically_normal();
        text += lengthPrefixed(folder.lexically_relative(root).generic_string());
        std::vector<bool> isFolder(perspectives);
        for (std::size_t p = 0; p < perspectives; ++p) {
            isFolder[p] = samples::mountedIsDirectory(f.folder / organ.perspectives[p].folder);
            text += bit(isFolder[p]);
        }
        text += bit(samples::mountedPathExists(f.folder / "Main"));
        for (std::size_t p = 0; p < perspectives; ++p) {
            const auto base = isFolder[p] ? f.folder / organ.perspectives[p].folder : f.folder;
            for (const char* layer : kLayers) text += bit(samples::mountedPathExists(base / layer));
        }
        text += "\n";
    }
    for (const RankFolder& f : folders) {
        text += std::to_string(f.rankId) + "|";
        const auto rank = organ.ranks.find(f.rankId);
        if (rank == organ.ranks.end()) continue;
        for (const auto& [note, pipe] : rank->second.pipes) {
            text += std::to_string(note) + "|";
            for (const auto& [layer, files] : pipe.layers) {
                text += lengthPrefixed(layer);
                for (const auto& [key, path] : files) text += lengthPrefixed(key) + lengthPrefixed(path);
            }
        }
    }
    return text;
}

std::string layoutIdentity(const std::string& text) {
    std::uint8_t digest[32];
    sha256OrThrow(std::vector<std::uint8_t>(text.begin(), text.end()), digest);
    static const char* const kHex = "0123456789abcdef";
    std::string out = "explicit-samples-v5:";
    for (std::uint8_t b : digest) {
        out += kHex[b >> 4];
        out += kHex[b & 15];
    }
    return out;
}

float damperCoefficient(double decayMs, double sampleRate) {
    if (!(decayMs > 0.0) || !std::isfinite(decayMs) || !(sampleRate > 0.0) || !std::isfinite(sampleRate)) return 1.0f;
    return static_cast<float>(std::exp(-1000.0 / (decayMs * sampleRate)));
}

LoadedPlayerOrgan loadOrganForPlay(const LoadingInputs& in) {
    const RunOptions& options = *in.options;
    const auto started = std::chrono::steady_clock::now();
    LoadedPlayerOrgan loaded;
    if (in.organDocument == nullptr || in.logicText == nullptr)
        throw std::logic_error("Internal: the organ is loaded from the documents its start read");
    beginLoading(*in.organ);
    // The voice pool is mapped by the engine after loading; a pool it could not address is refused
    // before anything is read.
    if (engine::voice::voicePoolBytes(options.poolSlots) >= (std::uint64_t{1} << 32))
        throw std::runtime_error("Voice pool unexpectedly exceeds 4 GiB: inspect per-voice buffers");
    // The rules the organ's document gives its load, from the text the run read.
    const loading::OrganLoadRules rules = scanRankFolders(in, *in.organDocument, loaded);
    // Recordings kept in memory (mainram, allram) that the machine cannot hold are refused before
    // the first one loads.
    if (!options.streamMain || !options.streamRelease) {
        loading::ResidentLoad resident;
        resident.choice = {options.streamMain, options.streamRelease};
        resident.loadsRank = [&rules](std::int32_t id) { return rules.loads(id); };
        loading::refuseResidentLoadBeyondMemory(
            *in.organ, options.sampleRoot, resident,
            "the recordings of " + shownName(options.organJson) + " kept in memory (" + options.ramModeWord + ")");
    }

    // Before any sample is read: the cache of the previous start, checked against this layout.
    loading::StartupCacheSession startupCache(startupCacheSetup(options, loaded.layoutIdentity, in.organ->name));
    loading::PhaseDataContext phaseContext;
    loading::ReleaseAnalysisScratch analysisScratch;
    phaseContext.scratch = &analysisScratch;
    phaseContext.startupCache = startupCache.loadedCache();
    phaseContext.r2Prefetch = static_cast<snstream::R2Prefetch>(snstream::streamSettings().r2Prefetch);
    loading::PhaseDataCounts phaseCounts;
    RankLoading shared{rules, startupCache, phaseContext, phaseCounts};

    // Where the load stops, decided before any sample is read (from the headers the cache keeps,
    // where it holds them), in the words of every program that loads an organ; what it leaves out
    // is said here, once.
    loading::OrganCheckSettings check;
    check.beforeEachRank = [&in] {
        if (loadingStopped(in)) throw LoadingStopped();
    };
    if (const loading::StartupCache* cache = startupCache.loadedCache())
        check.knownHeader = [cache](const std::filesystem::path& file) { return cache->header(file); };
    if (const std::string stop = rules.check(check).stop; !stop.empty()) throw std::runtime_error(stop);

    loaded.sampleRate = loadRanks(in, shared, loaded);
    profileUnrecordedBands(options, loaded);
    if (loaded.rankIds.empty())
        throw std::runtime_error(loading::kNoPlayableNotes);
    if (loaded.rankIds.size() > in.tables->capacity())
        throw std::runtime_error("Internal: per-register tables are smaller than the number of loaded ranks");
    bindDampers(rules.dampers(), loaded);
    publishRegisters(in, loaded);
    loadLogic(in, loaded);

    if (loadingStopped(in)) throw LoadingStopped();
    // The export modes and the two-point marks read the loaded sets by rank id; they run with the
    // cache's hooks removed, before the cache is saved.
    loaded.exportExitCode = runExportModes(loaded, options);
    if (loaded.exportExitCode) return loaded;

    finishStartupCache(shared, loaded);
    if (options.fullRam) preloadFullRam(in, loaded);
    loaded.streamCacheLimitMiB = streamingBudget(options, in.cacheLimitMiB);
    settlePlaybackReads(options);
    reportLoaded(in, started, loaded);
    return loaded;
}

void addStartupCacheFigures(const LoadedPlayerOrgan& loaded, const RunOptions& options, base::StartupFigures& f) {
    const loading::StartupCacheOutcome& cache = loaded.startupCache;
    f.cacheStatus = cache.csvStatus;
    f.cacheBytes = cache.fileBytes;
    f.physicalReadBytes = cache.stats.fileReadBytes;
    f.fileReadUs = cache.stats.fileReadMicros;
    f.bufferHits = cache.stats.bufferHits;
    f.refills = cache.stats.refills;
    f.metaHeadersRestored = cache.stats.metadataHits;
    f.metaFilesVerified = cache.stats.checkedFiles;
    f.metaVerifyUs = cache.stats.checkMicros;
    f.waxReadersRestored = cache.stats.readerRestores;
    f.cacheAuthUs = cache.stats.authenticationMicros;
    f.cacheAuthBytes = cache.stats.authenticatedBytes;
    f.cacheAuthOk = cache.stats.authenticated;
    f.cacheAuthFailed = cache.stats.authenticationFailures;
    f.cacheIndexUs = cache.stats.loadMicros;
    f.skipCachedProbesEnabled = options.startupProbe;
    f.unexpectedPageFallbacks = cache.stats.unexpectedPageFallbacks;
    f.directoryScanUs = loaded.directoryScanUs;
    f.indexedDirectories = loaded.indexedDirectories;
}

void reportLoadingFailure(const std::string& message, WindowSink& window) {
    if (base::startupErrorFlag())
        base::startLogString("Loader stopped after sample error: " + message);
    else
        base::startLogError(message);
    window.postStatus(errorStatus(message));
    // A window's status line is not the terminal the player was started from: said there too, at
    // once (a headless run's status lines are its terminal's).
    if (!window.writesMessages()) std::fprintf(stderr, "%s\n", base::terminalWords(errorStatus(message)).c_str());
}

}  // namespace sonnarius::program
