#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

#include "common/shown_name.h"
#include "platform/output_failures.h"
#include "platform/random_access_file.h"
#include "platform/regular_file.h"
#include "platform/run_files.h"
#include "platform/same_place.h"
#include "platform/output_target.h"
#include "platform/settings_folder.h"
#include "player/base/start_log.h"
#include "player/loading/analysis_exports.h"
#include "player/loading/release_analysis.h"
#include "player/loading/organ_load_rules.h"
#include "player/loading/resident_memory.h"
#include "player/loading/rank_loading.h"
#include "player/loading/sample_source_hooks.h"
#include "player/loading/startup_cache.h"
#include "player/loading/startup_cache_session.h"
#include "player/organ/organ_project.h"
#include "player/organ/run_inputs.h"
#include "player/pages/page_cache.h"
#include "player/pages/stream_options.h"
#include "player/pages/stream_service.h"
#include "player/samples/container_registry.h"
#include "player/samples/sample_key.h"
#include "tools/command_ending.h"
#include "tools/command_registry.h"
#include "tools/stated_memory.h"

// sntool load-organ ORGAN.json --sample-root DIR [--mode M] [--sampleformat wax] [--key HEX64]
//   [--container FILE] [--startup-cache FILE] [--dump-phase RANK:NOTE]
// Loads every rank as the player does (layers, release analysis, startup cache) and prints the
// start-log lines it wrote and one summary line.
namespace {

using namespace sonnarius;
using namespace sonnarius::loading;
using tool::UsageError;

std::string fixed(double v, const char* format = "%.1f") {
    char buf[64];
    std::snprintf(buf, sizeof buf, format, v);
    return buf;
}

// The sample layout the cache belongs to: the perspective folders, the sample format, and per
// rank its folder and every pipe's layer files. Another layout gives another identity.
std::string sampleLayoutText(const organ::Organ& organ, bool wax) {
    std::string text = "register-layout-v5-explicit-sample-references|";
    for (const auto& p : organ.perspectives) text += p.id + "\n";
    text += wax ? "wax\n" : "wav\n";
    for (const auto& [id, rank] : organ.ranks) {
        text += "rank " + std::to_string(id) + " " + rank.samplePath + "\n";
        for (const auto& [note, pipe] : rank.pipes)
            for (const auto& [layer, files] : pipe.layers)
                for (const auto& [perspective, file] : files)
                    text += std::to_string(note) + " " + layer + " " + perspective + " " + file + "\n";
    }
    return text;
}

// Bytes this process read through system calls (page-cache hits included), for the cold/warm
// comparison; 0 when /proc does not say.
std::uint64_t bytesRead() {
    std::ifstream in("/proc/self/io");
    std::string key;
    std::uint64_t value = 0;
    while (in >> key >> value)
        if (key == "rchar:") return value;
    return 0;
}

// The start log's bytes so far: its file's, or what it keeps in memory (sntool writes no file
// unless a results folder is set).
std::uint64_t logSize() {
    const base::StartLog& log = base::processStartLog();
    if (log.file().empty()) return log.kept().size();
    std::error_code ec;
    const auto size = std::filesystem::file_size(log.file(), ec);
    return ec ? 0 : size;
}

// The start-log lines written since `from`, as the log holds them.
std::string logLinesSince(std::uint64_t from) {
    const base::StartLog& log = base::processStartLog();
    std::string since;
    if (log.file().empty()) {
        if (from < log.kept().size()) since = log.kept().substr(static_cast<std::size_t>(from));
    } else {
        // The file's bytes after `from` as they are now: a regular file only, never waited on.
        platform::RandomAccessFile file;
        std::uint64_t size = 0;
        if (!file.open(log.file(), platform::RandomAccessFile::Mode::buffered) || !file.size(size)) return {};
        if (size > from) {
            since.resize(static_cast<std::size_t>(size - from));
            if (!file.readAt(from, since.data(), size - from)) return {};
        }
    }
    std::istringstream in(since);
    std::string out, line;
    while (std::getline(in, line)) {
        if (!line.empty() && line.back() == '\r') line.pop_back();
        out += line + "\n";
    }
    return out;
}

void dumpPhase(const std::string& label, const std::array<samples::ReleasePhaseMeasurement, 3>& m,
               const samples::ReleaseMatchData& match) {
    std::cout << label << " analysed=" << int(match.analysed) << "\n";
    for (int i = 0; i < 3; ++i) {
        std::cout << "  R" << i << " re=" << fixed(m[i].re, "%.6g") << " im=" << fixed(m[i].im, "%.6g")
                  << " energy=" << fixed(m[i].energy, "%.6g") << " window=" << m[i].windowFrames
                  << " level=" << fixed(m[i].level, "%.6f") << " gain=" << fixed(match.gain[i], "%.6f")
                  << " points=" << match.points[i].size();
        for (std::size_t k = 0; k < match.points[i].size() && k < 8; ++k)
            std::cout << (k == 0 ? " [" : " ") << match.points[i][k].frame << ":"
                      << fixed(match.points[i][k].levelRatio, "%.4f");
        std::cout << (match.points[i].empty() ? "" : match.points[i].size() > 8 ? " ...]" : "]") << "\n";
    }
}

// The command line of load-organ and export.
struct LoadOrganCommand {
    std::string organPath, root, mode = "mainstream", container, sampleFormat, keyText, cacheFile, dump;
    std::string bandsOut, qualityOut, derivedOut;  // export only
    int dumpRank = -1, dumpNote = -1;
};

LoadOrganCommand readLoadOrganCommand(const tool::Args& arguments, bool exportMode) {
    tool::Args args = arguments;
    LoadOrganCommand c;
    if (!tool::takeOption(args, "--sample-root", c.root)) throw UsageError{"--sample-root is required"};
    tool::takeOption(args, "--mode", c.mode);
    if (c.mode != "mainstream" && c.mode != "mainram" && c.mode != "allram")
        throw UsageError{"--mode is mainstream, mainram or allram"};
    tool::takeOption(args, "--container", c.container);
    tool::takeOption(args, "--sampleformat", c.sampleFormat);
    if (!c.sampleFormat.empty() && c.sampleFormat != "wax") throw UsageError{"--sampleformat is wax"};
    tool::takeOption(args, "--startup-cache", c.cacheFile);
    tool::takeOption(args, "--dump-phase", c.dump);
    if (exportMode) {
        tool::takeOption(args, "--bandsout", c.bandsOut);
        tool::takeOption(args, "--qualityout", c.qualityOut);
        tool::takeOption(args, "--derivedout", c.derivedOut);
        if (c.bandsOut.empty() && c.qualityOut.empty() && c.derivedOut.empty())
            throw UsageError{"export needs --bandsout, --qualityout or --derivedout"};
    }
    if (!tool::takeOption(args, "--key", c.keyText))
        if (const char* env = std::getenv("SONNARIUS_SAMPLE_KEY")) c.keyText = env;
    tool::rejectUnknownOptions(args);
    if (args.size() != 1) throw UsageError{args.empty() ? "ORGAN.json is required" : "unexpected argument " + args[1]};
    c.organPath = args.front();
    if (!c.dump.empty()) {
        const auto colon = c.dump.find(':');
        if (colon == std::string::npos || !tool::parseWholeNumber(c.dump.substr(0, colon), c.dumpRank) ||
            !tool::parseWholeNumber(c.dump.substr(colon + 1), c.dumpNote))
            throw UsageError{"--dump-phase needs RANK:NOTE, not \"" + c.dump + "\""};
    }
    if ((!c.container.empty() || !c.sampleFormat.empty()) && c.keyText.empty())
        throw UsageError{"--container and --sampleformat wax need --key or SONNARIUS_SAMPLE_KEY"};
    return c;
}

// The sample key and format, the container mounted over the sample root, and the hooks that read
// samples through both.
SampleSourceSetup mountSampleSources(const LoadOrganCommand& c) {
    SampleSourceSetup setup;
    if (!c.keyText.empty()) setup.waxKey = samples::parseSampleKey(c.keyText);
    setup.sampleFormatWax = c.sampleFormat == "wax";
    snstream::setStreamDefaults();
    if (!c.container.empty()) {
        tool::refuseNonRegularFile(c.container);
        const std::string error = samples::mountContainer(c.container, setup.waxKey.data(), c.root);
        if (!error.empty()) throw std::runtime_error("container: " + error);
        samples::installContainerFileHook();
    }
    installSampleSourceHooks(setup);
    return setup;
}

// No file the command writes takes the place of one it reads (the organ's document, its
// recordings, the container, the startup cache's secret or the cache as another file), of a file
// kept for the user (the settings folder's), or of another that it writes: refused before anything
// loads.
void refuseOutputsThatAreInputs(const LoadOrganCommand& c) {
    constexpr std::string_view kTableNever = "a table the command writes never takes the place of a file it reads";
    constexpr std::string_view kCacheNever = "the cache never takes the place of a file the command reads";
    const bool cache = !c.cacheFile.empty() && c.container.empty();
    if (cache) {
        platform::noteInput("the startup cache secret ", startupCacheSecretPath(settingsDirectory()));
        if (const auto input = claimStartupCacheFile(c.cacheFile))
            throw UsageError{"--startup-cache " + shownName(c.cacheFile) + " is " + platform::inputWords(*input) +
                             platform::refusalEnd(*input, kCacheNever)};
    }
    const std::vector<std::pair<std::string, std::string>> outputs = {
        {"--bandsout", c.bandsOut}, {"--qualityout", c.qualityOut}, {"--derivedout", c.derivedOut}};
    for (std::size_t i = 0; i < outputs.size(); ++i) {
        const auto& [flag, path] = outputs[i];
        if (path.empty()) continue;
        if (const auto input = platform::inputAt(path))
            throw UsageError{flag + " " + shownName(path) + " is " + platform::inputWords(*input) +
                             platform::refusalEnd(*input, kTableNever)};
        for (std::size_t j = i + 1; j < outputs.size(); ++j)
            if (!outputs[j].second.empty() && platform::samePlace(path, outputs[j].second))
                throw UsageError{flag + " " + shownName(path) + " is " + outputs[j].first + " " +
                                 shownName(outputs[j].second) + ": each table has a place of its own"};
    }
    // The tables are written once every sample has loaded: one its write would refuse then (a
    // folder in its place, a folder that is not there or takes no new file) is refused now.
    for (const auto& [flag, path] : outputs)
        if (!path.empty())
            if (const std::string why = platform::outputRefusal(path); !why.empty())
                throw std::runtime_error(flag + " " + shownName(path) + ": " + why);
}

// The startup cache: only without a container, keyed by the sample key and this user's secret.
void openStartupCache(const LoadOrganCommand& c, const organ::Organ& organ, const SampleSourceSetup& setup,
                      std::optional<StartupCache>& cache) {
    if (c.cacheFile.empty() || !c.container.empty()) return;
    std::string error;
    const auto secret = loadOrCreateStartupCacheSecret(settingsDirectory(), error);
    if (!secret) {
        base::startLogString("startup cache off: " + error);
        // The file the command line names is neither read nor written: a failed job.
        platform::reportOutputFailure(platform::outputName("startup cache", c.cacheFile), "the cache is off: " + error);
        return;
    }
    StartupCacheSetup cs;
    cs.root = c.root;
    cs.file = c.cacheFile;
    cs.identity = startupCacheIdentity(sampleLayoutText(organ, setup.sampleFormatWax));
    cs.organName = organ.name;
    cs.sampleKey = setup.waxKey;
    cs.userSecret = *secret;
    cs.pcm24Pages = snstream::streamSettings().cacheFormatPcm24;
    cache.emplace(std::move(cs));
    loadStartupCacheLogged(*cache);
}

// What a load that a termination signal stopped did not do, from the step it stopped at on.
enum class LoadStep { ranks, exports, cache };
std::string notDone(const LoadOrganCommand& c, LoadStep step) {
    std::vector<std::string> undone;
    if (step == LoadStep::ranks) undone.push_back("the organ was not loaded whole");
    if (step != LoadStep::cache)
        for (const std::string* table : {&c.bandsOut, &c.qualityOut, &c.derivedOut})
            if (!table->empty()) undone.push_back(shownName(*table) + " was not written");
    if (!c.cacheFile.empty() && c.container.empty()) undone.push_back("the startup cache was not saved");
    std::string words;
    for (const std::string& one : undone) words += (words.empty() ? "" : ", ") + one;
    return words;
}

// Every rank the organ's load rules take, as the player loads it, with the loaded cache's phase
// records. A termination signal stops it between ranks and between a rank's octaves.
LoadedRanks loadEveryRank(const LoadOrganCommand& c, const OrganLoadRules& rules, StartupCache* loadedCache,
                          PhaseDataContext& phaseContext, PhaseDataCounts& counts) {
    if (loadedCache != nullptr) snstream::pageCache().setStartupCacheSlots(loadedCache);
    // Detached however the load ends (a signal, a sample error): the cache goes before the page cache.
    struct Detach {
        ~Detach() { snstream::pageCache().setStartupCacheSlots(nullptr); }
    } detach;
    LoadedRanks ranks;
    std::uint32_t organRate = 0;
    const std::string stopped = notDone(c, LoadStep::ranks);
    for (const RankFolder& folder : rules.folders()) {
        tool::stopIfEnding(stopped);
        RankLoadSettings settings;
        settings.choice = streamingChoiceFor(c.mode);
        settings.deferReleasePages = [&](const std::filesystem::path& mainFile) {
            return loadedCache != nullptr && loadedCache->hasPhaseRecord(mainFile);
        };
        settings.phaseData = &phaseContext;
        settings.phaseCounts = &counts;
        settings.organRate = organRate;
        settings.noteStarted = [&stopped](int) { tool::stopIfEnding(stopped); };
        RankSamples loaded = rules.loadRank(folder.rankId, settings);
        if (organRate == 0) organRate = loaded.rate;
        ranks.emplace(folder.rankId, std::move(loaded.notes));
    }
    return ranks;
}

// What was loaded, and what a fresh cache keeps.
struct LoadedLayers {
    StartupCacheEntries entries;
    std::size_t layers = 0;
    std::uint64_t residentFloats = 0;
};

LoadedLayers collectLoadedLayers(const LoadedRanks& ranks, snstream::R2Prefetch r2Prefetch) {
    LoadedLayers l;
    const auto count = [&l](const SampleData& d) {
        if (d.source || !d.frames.empty()) ++l.layers;
        if (!d.source) l.residentFloats += d.frames.size();
    };
    for (const auto& [id, notes] : ranks) {
        collectStartupCacheEntries(notes, r2Prefetch == snstream::R2Prefetch::Resident, l.entries);
        for (const auto& [note, sets] : notes)
            for (const auto& set : sets.sets) {
                if (!set) continue;
                for (const SampleData* d : {&set->main, &set->r0, &set->r1, &set->r2}) count(*d);
                for (const auto& pair : set->tremulant)
                    if (pair) {
                        count(pair->main);
                        count(pair->release);
                    }
            }
    }
    return l;
}

// The exports run after loading, the cache's hooks removed, before the cache is saved. The exit
// code: 3 when an export failed.
int runExports(const LoadOrganCommand& cmd, LoadedRanks& ranks) {
    int exitCode = 0;
    const auto exportTable = [&](const std::string& error, const std::string& done, const std::string& failed) {
        if (error.empty()) {
            base::startLogString(done);
        } else {
            base::startLogString(failed + ": " + error);
            exitCode = 3;
        }
    };
    if (!cmd.bandsOut.empty()) {
        ExportCounts c;
        const std::string error = exportBandProfiles(ranks, cmd.bandsOut, c);
        if (error.empty()) base::startLogString(bandExportLine(c));
        exportTable(error, "band profiles exported, exiting", "band profile export FAILED");
    }
    if (!cmd.qualityOut.empty() && exitCode == 0) {
        ExportCounts c;
        const std::string error = exportRepitchQuality(ranks, cmd.qualityOut, c);
        if (error.empty()) base::startLogString(qualityExportLine(c));
        exportTable(error, "repitch quality exported", "repitch quality export FAILED");
    }
    // With a container whose quality table is mounted: the two-point marks and their line.
    logRepitchQualitySummary(ranks, TwoPointOptions{});
    if (!cmd.derivedOut.empty() && exitCode == 0) {
        ExportCounts c;
        exportTable(exportDerivedValues(ranks, cmd.root, cmd.derivedOut, c), "derived values exported, exiting",
                    "derived export FAILED");
    }
    return exitCode;
}

// "hit" when the cache held everything, "rebuilt" after saving a fresh one, "off" without a cache.
// A fresh cache that could not be saved is an output of the command line not written: said, and
// the command fails.
std::string settleStartupCache(const LoadOrganCommand& c, std::optional<StartupCache>& cache,
                               const LoadedLayers& loaded) {
    if (!cache) return "off";
    if (cache->complete()) return "hit";
    std::string notSaved =
        saveStartupCacheLogged(*cache, loaded.entries.sources, loaded.entries.phases, loaded.entries.headersOnly);
    if (constexpr std::string_view said = "startup cache not saved: "; notSaved.starts_with(said))
        notSaved.erase(0, said.size());
    if (!notSaved.empty()) platform::reportOutputFailure(platform::outputName("startup cache", c.cacheFile), notSaved);
    return "rebuilt";
}

// The pipe --dump-phase names; null without the option. Throws when no such pipe was loaded.
const NoteSampleSets* pipeToDump(const LoadOrganCommand& c, const LoadedRanks& ranks) {
    if (c.dumpRank < 0) return nullptr;
    const auto rank = ranks.find(c.dumpRank);
    if (rank == ranks.end() || rank->second.find(c.dumpNote) == rank->second.end())
        throw std::runtime_error("no pipe loaded at " + c.dump);
    return &rank->second.find(c.dumpNote)->second;
}

void dumpPipe(const std::string& dump, const NoteSampleSets& sets) {
    for (int p = 0; p < 3; ++p) {
        const PipeSampleSet* set = sets.sets[p].get();
        if (set == nullptr) continue;
        dumpPhase("pipe " + dump + " perspective " + std::to_string(p), set->phase, set->match);
        for (int v = 0; v < 2; ++v)
            if (set->tremulant[v])
                dumpPhase("  tremulant " + std::to_string(v), set->tremulant[v]->phase, set->tremulant[v]->match);
    }
}

int loadOrgan(const tool::Args& arguments, bool exportMode) {
    const auto start = std::chrono::steady_clock::now();
    tool::Args args = arguments;
    const tool::StatedMemory statedMemory(args);
    const LoadOrganCommand command = readLoadOrganCommand(args, exportMode);
    // What the command reads, for the output layer: nothing it writes takes its place.
    platform::noteInput("the organ project ", command.organPath);
    if (!command.container.empty()) platform::noteInput("the container of --container ", command.container);
    const SampleSourceSetup setup = mountSampleSources(command);
    // The project read once: its text names its noise samples, which are recordings of the organ too.
    const std::string projectText = organ::readOrganDocument(command.organPath);
    const organ::Organ organ = organ::organFromDocument(projectText, command.organPath);
    const std::filesystem::path sampleRoot = command.root;
    const organ::RecordingsAreInputs recordings(organ, sampleRoot, &projectText);
    refuseOutputsThatAreInputs(command);
    // The player's rules of what the load takes and leaves out, said in the start log as it says
    // them.
    OrganLoadRules::Setup rulesSetup;
    rulesSetup.organ = &organ;
    rulesSetup.organDocument = &projectText;
    rulesSetup.sampleRoot = &sampleRoot;
    rulesSetup.say = [](const std::string& line) { base::startLogString(line); };
    const std::uint64_t logFrom = logSize();
    const OrganLoadRules rules(rulesSetup);
    // As the player, which stops here: nothing would load.
    if (rules.folders().empty()) throw std::runtime_error(kNoRankFolders);
    const std::string stopped = notDone(command, LoadStep::ranks);
    // Recordings kept in memory (mainram, allram) that the machine cannot hold are refused before
    // the first one loads.
    ResidentLoad resident;
    resident.choice = streamingChoiceFor(command.mode);
    resident.loadsRank = [&rules](std::int32_t id) { return rules.loads(id); };
    refuseResidentLoadBeyondMemory(organ, sampleRoot, resident,
                                   "the recordings of " + shownName(command.organPath) + " kept in memory by --mode " +
                                       command.mode);

    std::optional<StartupCache> cache;
    openStartupCache(command, organ, setup, cache);
    StartupCache* loadedCache = cache && cache->loaded() ? &*cache : nullptr;
    // Where the player's load would stop, decided before any sample is read (from the headers the
    // cache keeps where it holds them), in its words.
    OrganCheckSettings check;
    check.beforeEachRank = [&stopped] { tool::stopIfEnding(stopped); };
    if (loadedCache != nullptr)
        check.knownHeader = [loadedCache](const std::filesystem::path& file) { return loadedCache->header(file); };
    if (const std::string stop = rules.check(check).stop; !stop.empty()) throw std::runtime_error(stop);
    PhaseDataContext phaseContext;
    ReleaseAnalysisScratch analysisScratch;
    phaseContext.scratch = &analysisScratch;
    phaseContext.startupCache = loadedCache;
    phaseContext.r2Prefetch = static_cast<snstream::R2Prefetch>(snstream::streamSettings().r2Prefetch);
    PhaseDataCounts counts;
    LoadedRanks ranks = loadEveryRank(command, rules, loadedCache, phaseContext, counts);

    const LoadedLayers loaded = collectLoadedLayers(ranks, phaseContext.r2Prefetch);
    tool::stopIfEnding(notDone(command, LoadStep::exports));
    const int exitCode = runExports(command, ranks);
    if (!command.cacheFile.empty()) tool::stopIfEnding(notDone(command, LoadStep::cache));
    const std::string cacheState = settleStartupCache(command, cache, loaded);
    const double ms = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
    const double residentMiB =
        (double(snstream::streamCounters().committedPageBytes.load()) + double(loaded.residentFloats) * 4) / 1048576.0;
    const NoteSampleSets* dumped = pipeToDump(command, ranks);
    std::cout << logLinesSince(logFrom);
    if (dumped != nullptr) dumpPipe(command.dump, *dumped);
    std::cerr << "io: read_bytes=" << bytesRead() << " cpu_ms=" << fixed(1000.0 * std::clock() / CLOCKS_PER_SEC, "%.0f")
              << std::endl;
    std::cout << "layers=" << loaded.layers << " resident_mib=" << fixed(residentMiB) << " analysed=" << counts.analysed
              << " cache=" << cacheState << " ms=" << fixed(ms, "%.0f") << std::endl;
    snstream::shutdownStreamService();
    return exitCode;
}

int runLoadOrgan(const tool::Args& args) { return loadOrgan(args, false); }
int runExport(const tool::Args& args) { return loadOrgan(args, true); }

const tool::Registration loadOrganRegistration{
    "load-organ",
    "load-organ ORGAN.json --sample-root DIR [--mode mainstream|mainram|allram] [--sampleformat wax] "
    "[--key HEX64] [--container FILE] [--startup-cache FILE] [--dump-phase RANK:NOTE] [--ram-free GIB]",
    runLoadOrgan, "load an organ's samples as the player does, with release analysis and the startup cache",
    "Options:\n"
    "  --sample-root DIR      the folder sample paths are resolved under\n"
    "  --mode M               mainstream (default), mainram (mains resident), allram (all resident)\n"
    "  --sampleformat wax     samples are WAX v2 files\n"
    "  --key HEX64            the sample key (or SONNARIUS_SAMPLE_KEY) for --container and WAX\n"
    "  --container FILE       an SNORG01 container mounted over the sample root (no startup cache)\n"
    "  --startup-cache FILE   the startup cache: loaded when valid, else written after loading.\n"
    "                         It is authenticated with the sample key and a per-user secret kept in\n"
    "                         the settings folder (startup-cache.secret, created on first use)\n"
    "  --dump-phase RANK:NOTE print the phase data of that pipe\n"
    "  --ram-free GIB         the memory taken as free for the recordings mainram and allram keep\n"
    "                         (default: what the machine has now, MemAvailable or its cgroup's limit\n"
    "                         when lower); recordings that need more are refused before the first\n"
    "                         loads, with both figures\n\n"
    "A --startup-cache that is one of the files the command reads (the organ's document, a\n"
    "recording, the secret), or another file the programs keep for the user (the settings\n"
    "folder's), under any name, is refused with exit code 2 before anything loads.\n"
    "Standard output: the start-log lines written, then\n"
    "layers=<n> resident_mib=<x> analysed=<n> cache=<hit|rebuilt|off> ms=<t>.\n"
    "Standard error: io: read_bytes=<bytes read by the process> cpu_ms=<process CPU time>, and\n"
    "\"not written: startup cache FILE: <why>\" when a rebuilt cache could not be written (the previous\n"
    "file stays) or the cache is off (its secret cannot be made or read); the exit code is 1 then.\n"};

const tool::Registration exportReg{
    "export",
    "export ORGAN.json --sample-root DIR [--bandsout FILE] [--qualityout FILE] [--derivedout FILE] [load-organ "
    "options]",
    runExport, "load an organ and write its band-profile, repitch-quality or phase-record table",
    "Loads the organ as load-organ does, then writes each table asked for (atomically: the previous\n"
    "file stays when a write fails) and logs its line:\n"
    "  --bandsout FILE        band profiles (SNBND001) of every set with releases\n"
    "  --qualityout FILE      repitch quality (SNQLT001) of every streamed layer\n"
    "  --derivedout FILE      phase records (SNDRV001), keyed by the path relative to the sample root\n"
    "A table that is one of the files the command reads (the organ's document, a recording, the\n"
    "startup cache or its secret), or a file the programs keep for the user (the settings folder's\n"
    "secret, preferences and profiles, the startup caches), under any name, is refused with exit\n"
    "code 2 before anything loads; so is, with exit code 1, a table its write would refuse at the\n"
    "end (a folder, a FIFO or a device in its place, a folder that is not there or takes no new\n"
    "file), in the write's words.\n"
    "Exit code 3 when a table could not be written. Read the tables back with sntool table-dump.\n"};

}  // namespace
