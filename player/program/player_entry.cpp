#include "player/program/player_entry.h"

#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <atomic>
#include <chrono>
#include <cinttypes>
#include <cstdlib>
#include <exception>
#include <thread>

#include "common/installed.h"
#include "common/number_text.h"
#include "platform/child_process.h"
#include "platform/clock.h"
#include "platform/output_file.h"
#include "platform/process_memory.h"
#include "platform/text.h"
#include "platform/thread_cpu_time.h"
#include "player/audio/midi_devices.h"
#include "player/audio/midi_input.h"
#include "player/base/file_contents.h"
#include "player/base/reference_root.h"
#include "player/base/start_log.h"
#include "player/base/startup_csv.h"
#include "player/engine/midi_input_ring.h"
#include "player/loading/mounted_plan_container.h"
#include "player/loading/player_options.h"
#include "player/loading/sample_source_hooks.h"
#include "player/organ/loaded_organ.h"
#include "player/organ/organ_project.h"
#include "player/organ/organ_startup.h"
#include "player/pages/page_cache.h"
#include "player/pages/stream_counters.h"
#include "player/pages/stream_service.h"
#include "player/program/audio_memory.h"
#include "player/program/benchmark_report.h"
#include "player/program/command_line.h"
#include "player/program/engine_assembly.h"
#include "player/program/layer_option_tables.h"
#include "player/program/midi_dsp_comparison.h"
#include "player/program/organ_loading.h"
#include "player/program/player_engine.h"
#include "player/program/player_outputs.h"
#include "player/program/reference_calibration.h"
#include "player/program/series_hosting.h"
#include "player/registration/aid_startup.h"
#include "player/registration/setter_startup.h"
#include "player/registration/stored_profiles.h"
#include "player/samples/container_registry.h"
#include "player/settings/player_settings.h"

namespace sonnarius::program {

namespace {

constexpr const char* kNoStopDrawn =
    "no stop is drawn: the organ stays silent (refstops=N draws N stops)";

// Why a file the command line names cannot be read, in words that follow its path; empty when it
// can. A plain document the mounted container holds counts as there.
std::string unreadableFileReason(const std::string& path, bool containerMayHold) {
    std::string bytes;
    if (containerMayHold && base::readFileViaHook(path, bytes)) return {};
    std::error_code ec;
    const auto status = std::filesystem::status(path, ec);
    if (status.type() == std::filesystem::file_type::not_found) return "does not exist";
    if (std::filesystem::is_directory(status)) return "is a folder, not a file";
    if (ec) return "cannot be read (" + ec.message() + ")";
    if (::access(path.c_str(), R_OK) != 0) return "cannot be read (" + std::string(std::strerror(errno)) + ")";
    return {};
}

// Why a recording cannot be made at `path`; empty when its folder is there.
std::string unwritableRecordingReason(const std::string& path) {
    std::error_code ec;
    if (std::filesystem::is_directory(path, ec)) return "is a folder, not a file";
    const std::filesystem::path folder = std::filesystem::path(path).parent_path();
    if (folder.empty()) return {};
    if (!std::filesystem::is_directory(folder, ec)) return "lies in a folder that does not exist (" + folder.string() + ")";
    if (::access(folder.c_str(), W_OK) != 0)
        return "lies in a folder that cannot be written (" + std::string(std::strerror(errno)) + ")";
    return {};
}

// Writes the start log afresh with its mode line; a log that cannot be written loses the line.
void truncateStartLog(const std::string& modeLine) {
    platform::OutputFile file;
    if (!file.create(base::kStartLogFileName)) return;
    const std::string line = std::to_string(platform::bootTimeMs()) + " ms | " + modeLine + "\n";
    file.write(line.data(), line.size());
}

class ProgressLine {
public:
    ProgressLine(std::FILE* out, bool inPlace) : out_(out), inPlace_(inPlace) {}
    void operator()(const LoadProgress& p) {
        if (out_ == nullptr || p.pipes == 0) return;
        const auto percent = static_cast<unsigned>(p.pipesDone * 100 / p.pipes);
        if (inPlace_) {
            std::fprintf(out_, "\rLoading rank %zu/%zu: %u%% of %" PRIu64 " pipes, %" PRIu64 " MiB resident", p.rank,
                         p.ranks, percent, p.pipes, p.residentBytes >> 20);
            if (p.rank == p.ranks) std::fputc('\n', out_);
        } else if (percent / 10 != lastTenth_ || p.rank == p.ranks) {
            // Not a terminal: one line per tenth, so a log stays short.
            lastTenth_ = percent / 10;
            std::fprintf(out_, "Loading rank %zu/%zu: %u%% of %" PRIu64 " pipes, %" PRIu64 " MiB resident\n", p.rank,
                         p.ranks, percent, p.pipes, p.residentBytes >> 20);
        }
        std::fflush(out_);
    }

private:
    std::FILE* out_;
    bool inPlace_;
    unsigned lastTenth_ = 0;
};

// The start-up table's row from what loading measured. The columns that stay 0 on this system,
// and those that are 0 on a cold or a warm start, are listed in docs/player.md.
base::StartupFigures startupFigures(const LoadedPlayerOrgan& loaded, const RunOptions& o, const RunState& state) {
    base::StartupFigures f;
    f.benchmark = o.bench;
    f.loadMs = loaded.loadMs;
    f.loadedRegisters = loaded.rankIds.size();
    f.loadedPipes = loaded.pipes;
    const auto& counters = snstream::streamCounters();
    f.mainSources = counters.mainSources.load();
    f.releaseSources = counters.releaseSources.load();
    f.cacheLimitMib = state.cacheLimitBytes >> 20;
    f.ioWorkers = state.ioWorkersActive.load();
    f.metaEnabled = o.startupMeta;
    f.waxHeaderEnabled = o.waxHeader;
    f.r2PrefetchMode = snstream::streamSettings().r2Prefetch;
    f.cacheFormatPcm24 = snstream::streamSettings().cacheFormatPcm24;
    f.sampleLoadUs = loaded.sampleLoadUs;
    f.waxCachedHeaders = counters.waxCachedHeaders.load();
    f.waxVerifyUs = counters.waxVerifyMicros.load();
    f.waxReaderUs = counters.waxReaderMicros.load();
    f.waxProbeUs = counters.waxProbeMicros.load();
    f.skippedProbeSources = counters.deferredReleaseSources.load();
    f.skippedProbePages = counters.deferredInitialPages.load();
    f.r2ResidentPages = loaded.r2ResidentPages;
    f.r2ResidentRestored = counters.r2CuePagesRestored.load();
    f.r2ResidentFallbackReads = counters.r2CuePageFallbackReads.load();
    f.fullRamMode = o.fullRam;
    f.fullRamExpectedPages = loaded.fullRam.pages;
    f.fullRamLoadedPages = loaded.fullRam.loadedPages;
    f.fullRamResidentBytes = loaded.fullRam.loadedPages * snstream::kPageFrames * 2 *
                             (snstream::streamSettings().cacheFormatPcm24 ? 3 : 4);
    f.fullRamPreloadMs = loaded.fullRam.preloadMs;
    f.fullRamMissingSamples = loaded.fullRam.missingSamples;
    addStartupCacheFigures(loaded, o, f);
    if (const auto memory = platform::readProcessMemory()) {
        f.workingSetBytes = memory->workingSetBytes;
        f.privateBytes = memory->privateBytes;
    }
    return f;
}

}  // namespace

namespace {

// CPU time the I/O threads have used so far, each thread read by its own clock.
// The crescendo and the historical combinations of one run: loaded with the logic, drained by
// the block, stored in the organ's preferences when the run ends.
struct RegistrationAidsOfRun {
    registration::Crescendo crescendo;
    registration::RomanticCombinations combinations;
};

struct IoThreadsCpu {
    std::uint64_t pageWorkers = 0, manager = 0, chunkWorkers = 0;
};
IoThreadsCpu ioThreadsCpu() {
    const snstream::StreamService& pages = snstream::streamService();
    return {pages.workerCpuNs(), pages.managerCpuNs(), snstream::chunkIoService().counters.workerCpuNs.load()};
}

// Whether the organ project defines an enabled crescendo (the window shows its button); a faulty
// definition is the worker's to report.
bool crescendoDefined(const std::string& organDocument) {
    try {
        return registration::readCrescendoDefinition(organDocument).steps > 0;
    } catch (const std::exception&) {
        return false;
    }
}

LinkedRunFigures linkedFigures(const LoadedPlayerOrgan& loaded) {
    LinkedRunFigures f;
    f.startupCacheRebuilt = loaded.startupCache.state == "rebuilt";
    f.startupCacheGiB = static_cast<double>(loaded.startupCache.fileBytes) / (1024.0 * 1024.0 * 1024.0);
    f.loadSeconds = static_cast<double>(loaded.loadMs) / 1000.0;
    return f;
}

// The engine, the one output and the supervision loop, on the audio worker after loading; the
// teardown runs on every way out. Throws with the message that ends the worker.
// `summary` is filled as far as the run got, also when it throws.
void playLoadedOrgan(const organ::Organ& organ, const RunOptions& o, RunState& state, LoadedPlayerOrgan& loaded,
                     RegisterTables& tables, WindowSink& window, engine::MidiInputRing* midi, EngineLink* link,
                     registration::Setter& setter, RegistrationAidsOfRun& aids, SeriesBannerLink* banner,
                     CalibrationLink* calibration, PlaySummary& summary) {
    const auto referenceRoot = base::referenceRootVariable();
    // A series plan makes the player a load-test host; its error ends the worker here, before
    // the render workers are made.
    std::vector<std::int32_t> organManuals;
    for (const auto& manual : organ.manuals) organManuals.push_back(manual.first);
    const std::unique_ptr<measure::SeriesHost> host =
        makeSeriesHost(std::getenv(measure::kPlanVariable), loaded.sampleRate, organManuals);
    // A series without the launcher's control shows its banner (where the program has one).
    std::optional<SeriesBannerAttachment> bannerAttachment;
    if (host && !host->conductor().plan().control) bannerAttachment.emplace(banner, host->conductor());
    // A reference run without a plan traces every callback instead.
    const std::unique_ptr<measure::IsolatedTrace> trace =
        !host && referenceRoot ? makeIsolatedTrace(*referenceRoot, loaded.sampleRate) : nullptr;
    // Its listener answers through the calibration window, or from a script; a designer-live
    // reference run has no calibration.
    const bool calibrated = trace && !referenceLiveMode();
    std::optional<measure::ScriptedListener> scriptedAnswers =
        calibrated ? scriptedListenerFrom(std::getenv("SONNARIUS_REFERENCE_ANSWERS")) : std::nullopt;
    AssemblyInputs in;
    in.organ = &organ;
    in.options = &o;
    in.loaded = &loaded;
    in.tables = &tables;
    in.midi = midi;
    in.referenceRoot = referenceRoot.has_value();
    in.driverOutput = o.asio;
    in.renderWorkers = renderWorkersFor(o.renderWorkers, host ? &host->conductor().plan() : nullptr);
    in.harness = host ? &host->keyLoad() : trace ? &trace->keyLoad() : nullptr;
    in.noteStartProfile = host ? &host->noteStartProfile() : nullptr;
    // Where the host writes every callback's record, the workers' processor figures are in it.
    in.measureWorkerCpu = host && host->conductor().plan().trace_callbacks;
    in.setter = &setter;
    in.crescendo = &aids.crescendo;
    in.combinations = &aids.combinations;
    std::unique_ptr<PlayerEngine> player;
    std::unique_ptr<PlayerOutput> output;
    std::string error;
    IoThreadsCpu ioCpuAtStart;
    std::optional<SeriesRound> seriesRound;
    const auto toStartLog = [](std::string_view line) { base::startLogString(std::string(line)); };
    try {
        player = std::make_unique<PlayerEngine>(in);
        // The window timer's engine-side duties; once before the output starts, so that the
        // first block already takes every pipe's tuning and voicing.
        HeadlessTimer timer([&] { player->runTimerDuties(toStartLog); });
        timer.poll(platform::bootTimeMs());
        if (player->stopsOn() == 0) {
            // Nothing sounds until a stop is drawn; without a window only refstops= draws them.
            base::startLogString(kNoStopDrawn);
            std::fprintf(stderr, "%s\n", kNoStopDrawn);
        }
        base::startLogString(prepareAudioMemory(player->engine()));
        const auto rate = static_cast<std::int32_t>(player->sampleRate());
        output = makePlayerOutput(o, rate, host != nullptr);
        audio::BlockSource* played = host    ? &hostEngine(*host, player->engine(), *output, player->source())
                                     : trace ? &traceEngine(*trace, player->engine(), player->source())
                                             : &player->source();
        const char* technical = std::getenv("SONNARIUS_REFERENCE_TECHNICAL");
        const bool muted = technical != nullptr && technical[0] == '1';
        std::atomic<std::int32_t> actualFrames{0};
        if (o.asio) {
            base::startLog("ASIO driver startup started");
            auto& driver = static_cast<DriverPlayerOutput&>(*output);
            driver.backend().setMuted(muted);
            summary.output = output->start(*played, o.asioFrames);
            actualFrames.store(output->actualFrames());
            base::startLog("ASIO driver started; waiting for audio callbacks");
            if (referenceRoot) {
                // A reference run compares against the reference machine's rate and block size.
                const std::string refusal = audio::referenceOutputRefusal(rate, output->actualFrames(), host != nullptr);
                if (!refusal.empty()) throw std::runtime_error(refusal);
                std::string writeError;
                if (!audio::writeEffectiveText(
                        std::filesystem::path(*referenceRoot) / "results",
                        effectiveValuesFor(o, state, loaded, player->workers(), rate, output->actualFrames(),
                                           summary.output, driver.backend().latencies(), player->stopsOn(), muted),
                        writeError))
                    base::startLogString("effective.txt: " + writeError);
            }
            window.postStatus("ASIO: " + summary.output + " (MIDI + Maus)");
        } else if (o.outputApi == OutputApi::Wasapi || o.outputApi == OutputApi::Mme) {
            base::startLog("WASAPI/MME output startup started");
            static_cast<SystemPlayerOutput&>(*output).output().setMuted(muted);
            summary.output = output->start(*played, o.asioFrames);
            actualFrames.store(output->actualFrames());
            base::startLog("WASAPI/MME output started; waiting for audio callbacks");
            window.postStatus("Audio: " + summary.output);
        } else {
            summary.output = output->start(*played, 512);
        }
        // With a window, its 60 ms timer runs the duties from here on.
        if (link != nullptr) link->attach(*player, linkedFigures(loaded));
        std::optional<HostConductor> conductor;
        EngineWorkerControl workers(player->engine());
        std::atomic<std::uint32_t> activeWorkers{player->workers()};
        SupervisionSetup s;
        s.run = &state.runFlag;
        s.output = output.get();
        s.source = played;
        s.workers = &workers;
        s.activeWorkers = &activeWorkers;
        if (host) {
            conductor.emplace(host->conductor());
            seriesRound.emplace(*host, &player->engine());
            s.conductor = &*conductor;
        }
        s.sampleRate = rate;
        s.actualFrames = &actualFrames;
        s.wait = [] { std::this_thread::sleep_for(std::chrono::milliseconds(25)); };
        // A benchmark run keeps the page cache's timeline while its stages play and leaves its
        // tables in the current folder once the last stage is over.
        std::optional<BenchmarkReport> benchmarkReport;
        if (player->schedule() != nullptr) {
            BenchmarkReportSetup r;
            r.schedule = player->schedule();
            r.engine = &player->engine();
            r.stream = &snstream::streamCounters();
            r.options = &o;
            r.streamSettings = &snstream::streamSettings();
            r.memory = &base::processMemoryFigures();
            r.cacheLimitMiB = state.cacheEffectiveMiB.load();
            r.sampleRate = rate;
            r.outputFrames = actualFrames.load();
            r.requestedFrames = o.asioFrames;
            r.loadedRegisters = loaded.rankIds.size();
            r.startupCacheState = loaded.startupCache.state;
            r.startupLoadMs = loaded.loadMs;
            // The voice profile's note-start times come from the engine's sections.
            if (o.voiceProfile) player->engine().voiceStartSections().enabled.store(true);
            benchmarkReport.emplace(r);
        }
        std::optional<CalibrationRound> calibrationRound;
        if (calibrated)
            calibrationRound.emplace(trace->keyLoad().calibration(), calibration, std::move(scriptedAnswers),
                                     static_cast<std::int64_t>(platform::bootTimeMs()));
        s.round = [&] {
            if (benchmarkReport) {
                const int stage = player->schedule()->plan.stageAt(player->source().position());
                benchmarkReport->sampleCacheTimeline(stage, platform::bootTimeMs());
                if (player->source().scheduleDone())
                    if (const std::string said = benchmarkReport->writeOnce(); !said.empty())
                        base::startLogString(said);
            }
            if (link == nullptr) timer.poll(platform::bootTimeMs());
            player->engine().prefaultVoiceMemory();
            if (seriesRound) (*seriesRound)(window);
            if (trace) {
                if (const std::string said = trace->poll(); !said.empty()) base::startLogString(said);
            }
            if (calibrationRound)
                (*calibrationRound)(static_cast<std::int64_t>(platform::bootTimeMs()), base::startLogString);
            player->drainLogs(toStartLog);
            if (player->source().scheduleDone()) state.runFlag.store(false);
            // An output that stopped on its own (its server or device went away) ends the run,
            // in midionly too, where no end of the schedule would ever come.
            if (const std::string stopped = output->stoppedReason(); !stopped.empty()) {
                error = stopped;
                state.runFlag.store(false);
            }
        };
        const std::uint64_t supervisionStartNs = platform::steadyNs();
        const std::uint64_t supervisionCpuNs = platform::threadCpuTimeNs();
        ioCpuAtStart = ioThreadsCpu();
        superviseOutput(s);
        if (trace) {
            // The records of the last round's blocks.
            if (const std::string said = trace->poll(); !said.empty()) base::startLogString(said);
        }
        if (host) {
            // What the host's own work (judging, trace and answer files, ticks) cost this thread.
            const double seconds = static_cast<double>(platform::steadyNs() - supervisionStartNs) / 1e9;
            const double cpuMs = static_cast<double>(platform::threadCpuTimeNs() - supervisionCpuNs) / 1e6;
            base::startLogString("load-test host: the audio worker used " + formatFixed(cpuMs, 1) +
                                 " ms of processor time over " + formatFixed(seconds, 1) + " s of play");
        }
    } catch (const std::exception& e) {
        error = e.what();
    }
    if (host) {
        // Every way out records the series' end: a series that had not ended fails with why, its
        // run so far in runs.csv and its requests answered.
        host->conductor().end(seriesEndReason(state.stopSignal.load(), error));
        if (!seriesRound) seriesRound.emplace(*host, player ? &player->engine() : nullptr);
        (*seriesRound)(window);
        if (host->conductor().phase() == measure::SeriesPhase::failed) summary.seriesFailure = host->conductor().status().message;
    }
    // The window lets go of the engine before it stops.
    if (link != nullptr) link->detach();
    if (player) {
        if (output) output->stop();
        player->drainLogs(toStartLog);
        const engine::EngineStatus status = player->engine().status();
        const PlayerBlockFigures figures = player->source().figures();
        summary.sampleRate = player->sampleRate();
        summary.frames = player->schedule() != nullptr ? player->source().position() : figures.frames;
        summary.peakStereoVoices = status.peakStereoVoices;
        summary.peakActiveSlots = status.peakActiveSlots;
        summary.callbacks = figures.callbacks;
        summary.loadSumPermille = figures.loadSumPermille;
        summary.loadMaxPermille = figures.loadMaxPermille;
        summary.misses = player->engine().job().misses();
        summary.lateEvents = status.lateEvents;
        summary.stolen = status.stolen;
        summary.rejected = status.rejected;
        summary.failedBlocks = status.failedBlocks;
        if (output) {
            const PlayerOutput::Dropouts dropouts = output->dropouts();
            summary.dropoutName = dropouts.name;
            summary.dropouts = dropouts.count;
        }
        summary.scheduleEnded = player->source().scheduleDone();
        if (const BenchmarkSchedule* schedule = player->schedule())
            summary.pieceStream = stageStreamDeltas(schedule->statistics.stage(kMidiFileStage));
        summary.recordPath = o.recordPath;
        const IoThreadsCpu ioCpu = ioThreadsCpu();
        summary.pageWorkerCpuNs = ioCpu.pageWorkers - ioCpuAtStart.pageWorkers;
        summary.managerCpuNs = ioCpu.manager - ioCpuAtStart.manager;
        summary.chunkWorkerCpuNs = ioCpu.chunkWorkers - ioCpuAtStart.chunkWorkers;
    }
    TeardownSteps steps;
    steps.output = output.get();
    steps.recorder = player ? player->recorder() : nullptr;
    steps.destroyEngine = [&] {
        output.reset();
        player.reset();
    };
    const WavRecordingResult recording = tearDownRun(steps);
    summary.recordedFrames = recording.framesWritten;
    summary.droppedFrames = recording.droppedFrames;
    summary.recordDiscarded = recording.discarded;
    summary.recordError = recording.error;
    if (!error.empty()) throw std::runtime_error(error);
}

// Through the locale-free formatter: a window may have set a decimal-comma locale.
std::string msPerAudioSecond(std::uint64_t cpuNs, double audioSeconds) {
    return formatFixed(audioSeconds > 0 ? static_cast<double>(cpuNs) / 1e6 / audioSeconds : 0.0, 1);
}

std::string permilleAsPercent(std::uint64_t permille) {
    return std::to_string(permille / 10) + "." + std::to_string(permille % 10) + " %";
}

// WAX files and the mounted container's entries reach the page cache through the loading layer's
// provider, under the content key, for as long as the run lasts.
class SampleSourceWiring {
public:
    explicit SampleSourceWiring(const loading::SampleSourceSetup& setup) { loading::installSampleSourceHooks(setup); }
    ~SampleSourceWiring() { loading::clearSampleSourceHooks(); }
    SampleSourceWiring(const SampleSourceWiring&) = delete;
    SampleSourceWiring& operator=(const SampleSourceWiring&) = delete;
};

}  // namespace

std::string playSummaryText(const PlaySummary& s) {
    std::string t;
    t += "output: " + s.output + "\n";
    const double seconds = s.sampleRate == 0 ? 0.0 : static_cast<double>(s.frames) / s.sampleRate;
    char played[64];
    std::snprintf(played, sizeof played, "%.1f", seconds);
    t += std::string("played seconds: ") + played + (s.scheduleEnded ? " (the MIDI file's end)" : "") + "\n";
    t += "stereo voices peak: " + std::to_string(s.peakStereoVoices) + "\n";
    t += "active slots peak: " + std::to_string(s.peakActiveSlots) + "\n";
    t += "dsp load average: " + permilleAsPercent(s.callbacks == 0 ? 0 : s.loadSumPermille / s.callbacks) + "\n";
    t += "dsp load max: " + permilleAsPercent(s.loadMaxPermille) + "\n";
    t += "misses: " + std::to_string(s.misses) + "\n";
    t += "late events: " + std::to_string(s.lateEvents) + "\n";
    t += std::string(s.dropoutName) + ": " + std::to_string(s.dropouts) + "\n";
    t += "stolen: " + std::to_string(s.stolen) + "\n";
    t += "refused: " + std::to_string(s.rejected) + "\n";
    t += "failed blocks: " + std::to_string(s.failedBlocks) + "\n";
    t += "io cpu ms per audio second: page workers " + msPerAudioSecond(s.pageWorkerCpuNs, seconds) + ", manager " +
         msPerAudioSecond(s.managerCpuNs, seconds) + ", chunk workers " + msPerAudioSecond(s.chunkWorkerCpuNs, seconds) +
         "\n";
    if (s.pieceStream) {
        const auto& d = *s.pieceStream;
        const auto three = [&d](std::size_t at) {
            return std::to_string(d[at]) + "/" + std::to_string(d[at + 1]) + "/" + std::to_string(d[at + 2]);
        };
        t += "page stream during the piece (R0/R1/R2): release misses " + three(0) + ", requests " + three(3) +
             ", loads " + three(6) + "; reload misses " + std::to_string(d[9]) + ", misses " + std::to_string(d[10]) +
             ", late look-ahead " + std::to_string(d[11]) + "\n";
    }
    if (!s.recordPath.empty() && s.recordDiscarded) {
        t += "recording: " + s.recordPath + " (nothing was played; no file written)\n";
    } else if (!s.recordPath.empty()) {
        t += "recording: " + s.recordPath + " (" + std::to_string(s.recordedFrames) + " frames, " +
             std::to_string(s.droppedFrames) + " dropped)\n";
    }
    return t;
}

bool resolveMidiRouting(const organ::Organ& organ, RunOptions& o) {
    const std::int32_t fallback = organ.manuals.count(2) != 0 ? 2 : organ.manuals.begin()->first;
    if (std::all_of(o.midiMap.begin(), o.midiMap.end(), [](std::int32_t m) { return m == 0; })) o.midiMap[0] = fallback;
    if (organ.manuals.count(o.midiManual) == 0) o.midiManual = fallback;
    return std::all_of(o.midiMap.begin(), o.midiMap.end(),
                       [&](std::int32_t m) { return m == 0 || organ.manuals.count(m) != 0; });
}

std::string playerUsage() {
    return "usage: SonnariusPerfHost ROOT MIDI API DRIVER MODE WORKERS RAM [OPTION...]\n"
           "  ROOT     sample root folder\n"
           "  MIDI     MIDI input device index (negative: the first device)\n"
           "  API      asio, wasapi, mme, or any other word for the default output\n"
           "  DRIVER   driver index of the asio output\n"
           "  MODE     midionly (plays midibench= once and ends) or any other word to play MIDI input\n"
           "           until SIGINT or SIGTERM\n"
           "  WORKERS  render workers: a number or auto\n"
           "  RAM      mainstream, mainram or allram\n"
           "Options from the eighth argument on, as key=value, for example:\n"
           "  organjson=PATH logicjson=PATH record=PATH.wav midibench=FILE.mid samplekeyfile=PATH\n"
           "  audiodevice=PCM (the ALSA device of wasapi and the inline output) asiodriver=JACK cache=MiB poly=N\n"
           "  container=FILE.snorg streammode=auto|0..4 streambudget=MiB streamio=N streamgrace=MS (chunk streaming)\n"
           "  fullram=1 fullramlimit=MiB (1024..131072; another value is brought into that range, with a\n"
           "  warning) ramlimit=MiB bandsout=PATH qualityout=PATH derivedout=PATH (export and end)\n"
           "  mididsp=full|normal: full (midionly's default) starts every pipe from a record 17 cents sharp,\n"
           "  at gain 0.7 and through a 2600 Hz low-pass; each pipe's own voicing replaces it before the\n"
           "  first note, so the two record the same unless moddsp=0, where every voice plays that record\n"
           "  window=0 (no main window even with a display; without one the player runs headless)\n"
           "  sntool options ARG... prints what every option of a command line sets.\n"
           "  startupread= has no effect here: the startup cache is read whole, as its authentication needs.\n"
           "Numbers are read as far as they form one (loopleadms=150.9 is 150); an unsigned option's leading\n"
           "minus wraps to its upper limit (ioworkers=-2 is 16). An argument no option knows is named in a\n"
           "warning on standard error and in the start log, and the start goes on without it.\n"
           "The startup cache lies in $XDG_CACHE_HOME/Sonnarius, else ~/.cache/Sonnarius.\n"
           "The content key may also come from the environment variable SONNARIUS_SAMPLE_KEY.\n";
}

std::string startLogModeLine(const RunOptions& o, const RunState& state, const samples::SampleReadOptions& reads,
                             const snstream::StreamSettings& stream) {
    const auto flag = [](bool b) { return b ? "1" : "0"; };
    std::string line = "mode=";
    line += o.midiOnly ? "midionly" : "play";
    line += "; midi_file_configured=";
    line += o.midiOnly && state.midiFileConfigured.load() ? "yes" : "no";
    line += "; asio=";
    line += o.asio ? "yes" : "no";
    line += std::string("; waxhandles=") + flag(reads.waxHandles);
    line += std::string("; waxcrypto=") + flag(reads.waxCrypto);
    line += "; waxdirecthandles=" + std::to_string(reads.waxDirectHandles);
    line += "; iobatch=" + std::to_string(stream.ioBatch);
    line += "; waxblockcache_requested=" + std::to_string(reads.waxBlockCacheAsked);
    line += std::string("; waxdirect_requested=") + flag(reads.waxDirectAsked);
    line += std::string("; waxdirect_active_during_startup=") + flag(reads.waxDirect.load());
    return line;
}

int runPlayer(std::span<const std::string> args, PlayerEnvironment& env) {
    Prompter& prompter = *env.prompter;
    RunState& state = *env.state;
    for (std::size_t i = 1; i < args.size(); ++i) {
        if (args[i] == "--help" || args[i] == "-h") {
            std::fputs(playerUsage().c_str(), env.out);
            return 0;
        }
    }
    const bool malformed = args.size() < 2 || std::any_of(args.begin() + 1, args.end(),
                                                          [](const std::string& a) { return a.rfind("--", 0) == 0; });
    if (malformed) {
        std::fputs(playerUsage().c_str(), stderr);
        return 2;
    }
    const auto refuse = [&](std::string_view caption, std::string_view text) {
        prompter.error(caption, text);
        base::startLogError(std::string(caption) + ": " + std::string(text));
        return 1;
    };

    snstream::setStreamDefaults();
    // The comparison runs the player twice as child processes and ends; nothing else of the
    // start happens here.
    if (asksForMidiDspComparison(args)) {
        const auto self = platform::currentExecutable();
        return runMidiDspComparison(args, self.empty() ? std::filesystem::path(args[0]) : self, prompter, env.out);
    }

    PlayerLayerTables layers;
    CommandLineContext context;
    context.processors = env.processors;
    context.environmentKey = env.environmentKey;
    context.layers = &layers;
    ParsedCommandLine parsed = readCommandLine(args, context);
    RunOptions& o = parsed.options;
    if (!parsed.malformed.empty()) {
        std::fprintf(stderr, "%s\n%s", parsed.malformed.c_str(), playerUsage().c_str());
        return 2;
    }
    // What the start goes on without, or took otherwise than written: said at once, and again in
    // the start log once it is begun.
    std::vector<std::string> warnings;
    for (const std::string& unknown : parsed.unknownArguments) warnings.push_back(unknownArgumentWarning(unknown));
    warnings.insert(warnings.end(), parsed.notes.begin(), parsed.notes.end());
    for (const std::string& warning : warnings) std::fprintf(stderr, "%s\n", warning.c_str());
    // A malformed key ends the start: no container is ever opened with a made-up key.
    if (!parsed.sampleKeyError.empty()) return refuse("WAX", parsed.sampleKeyError);

    std::optional<Installed<base::ContainerFiles>> containerFiles;
    samples::MountedContainerFiles mountedFiles;
    if (!o.containerPath.empty()) {
        if (!o.sampleKey)
            return refuse("WAX",
                          "A sample container needs its content key: samplekey=, samplekeyfile= or "
                          "SONNARIUS_SAMPLE_KEY");
        const std::filesystem::path base =
            o.organJson.empty() ? std::filesystem::path() : std::filesystem::path(o.organJson).parent_path();
        const std::string error = samples::mountContainer(o.containerPath, o.sampleKey->data(), base);
        if (!error.empty())
            return refuse("Sonnarius", "Container konnte nicht geöffnet werden / cannot open container:\n" + error);
        containerFiles.emplace(mountedFiles);
        if (!o.bandsFile.empty() && !samples::loadBandProfileFile(o.bandsFile))
            prompter.warning("Sonnarius", "Band profile file could not be read (bandsfile=)");
        o.sampleFormatWax = true;
        o.loadCache = false;
        const std::string warning = loading::applyContainerStartOptions(
            snstream::loadOptionFlags(), samples::sampleReadOptions(), samples::containerRegistry());
        if (!warning.empty()) prompter.warning("Sonnarius", warning);
    }

    if (o.organJson.empty())
        return refuse("Sonnarius Orgeldefinition erforderlich",
                      "Die Orgeldefinition fehlt.\nBitte das Startargument organjson=<Pfad zur .organ.json> "
                      "angeben.\nDer alte Direktmodus ist entfernt.");
    // The documents are checked before anything is read, so the message names the path.
    if (const std::string why = unreadableFileReason(o.organJson, true); !why.empty())
        return refuse("Organ definition", "organjson= " + o.organJson + " " + why);
    SampledTremulants tremulants;
    std::string organDocument;
    try {
        organ::loadCurrentOrgan(o.organJson);
        organDocument = organ::readOrganDocument(o.organJson);
        tremulants = loadSampledTremulants(organDocument);
    } catch (const std::exception& e) {
        return refuse("Organ definition", e.what());
    }
    const organ::Organ& organ = *Installed<organ::LoadedOrgan>::get().organ;
    env.tables->resize(registerTableCount(organ));
    if (!resolveMidiRouting(organ, o)) return refuse("Organ definition", "midimap refers to unknown organ manual");
    // The organ's preferences, user voicing, tuning state and mixer, before the audio worker.
    startOrganSettings(o, organDocument);
    // The mounted container's loading mode, settled before anything loads: the chunk I/O workers
    // are running when the audio worker reads its first entry.
    loading::settleContainerLoadingMode(organ);

    // The page cache's full-RAM switches: this run's, whatever a run before in the process set.
    snstream::fullRamMode().store(o.fullRam);
    snstream::fullRamReady().store(false);
    if (o.fullRam) {
        if (!o.fullRamFloat32) snstream::streamSettings().cacheFormatPcm24 = true;
        o.ramModeWord = "fullram";
    }
    if (o.sampleFormatWax && (!o.streamMain || !o.streamRelease))
        return refuse("WAX", "WAX test requires mainstream mode");
    std::optional<SampleSourceWiring> sampleSources;
    if (o.sampleFormatWax) {
        if (!o.sampleKey)
            return refuse("WAX",
                          "WAX samples need their content key: samplekey=, samplekeyfile= or SONNARIUS_SAMPLE_KEY");
        loading::SampleSourceSetup sources;
        sources.waxKey = *o.sampleKey;
        sources.sampleFormatWax = true;
        sources.waxHeader = o.waxHeader;
        sources.waxReader = o.waxReader;
        sampleSources.emplace(sources);
    }
    if (o.bench && !o.midiOnly)
        return refuse("Benchmark-Modus",
                      "Der alte synthetische Direktmodus wurde entfernt. Bitte midionly und midibench=<Datei> "
                      "verwenden.");
    if (o.midiOnly && !o.midiBenchFile.empty()) state.midiFileConfigured.store(true);
    if (o.midiOnly && o.midiBenchFile.empty())
        return refuse("Invalid argument", "midionly requires midibench=<MIDI file>");
    // Every file the run will read or write, before the organ's samples load.
    if (!o.logicJson.empty())
        if (const std::string why = unreadableFileReason(o.logicJson, true); !why.empty())
            return refuse("Invalid argument", "Cannot open logicjson file: " + o.logicJson + " " + why);
    if (o.midiOnly)
        if (const std::string why = unreadableFileReason(o.midiBenchFile, false); !why.empty())
            return refuse("Invalid argument", "Cannot open midibench file: " + o.midiBenchFile + " " + why);
    if (!o.recordPath.empty())
        if (const std::string why = unwritableRecordingReason(o.recordPath); !why.empty())
            return refuse("Invalid argument", "Cannot open WAV recording file: " + o.recordPath + " " + why);

    const std::uint32_t cache = effectiveCacheMiB(o);
    const std::uint32_t limit = o.fullRam ? o.fullRamLimitMiB : cache;
    // The page cache takes the limit before its service starts: the effective cache, or with
    // fullram=1 the full-RAM limit.
    snstream::streamSettings().cacheMiB = limit;
    snstream::setActiveIoWorkers(snstream::streamSettings().ioWorkers);
    state.ioWorkersActive.store(static_cast<std::uint32_t>(snstream::streamSettings().ioWorkers));
    state.cacheLimitBytes = std::uint64_t{std::max<std::uint32_t>(limit, 64)} << 20;
    state.cacheEffectiveMiB.store(limit);

    if (o.sampleRoot.empty())
        return refuse("Sonnarius: Startargument fehlt",
                      "Kein Samplepfad uebergeben. Bitte die Startargumente pruefen (erstes Argument: Sample-Ordner).");

    truncateStartLog(startLogModeLine(o, state, samples::sampleReadOptions(), snstream::streamSettings()));
    for (const std::string& warning : warnings) base::startLogString(warning);
    if (!o.midiOnly && !o.midiBenchFile.empty()) base::startLog("play mode: midibench is intentionally ignored");
    if (!env.windowLine.empty()) base::startLogString(env.windowLine);
    if (env.face != nullptr) env.face->organReady(organ, tremulants, o, state);

    // MIDI input opens before the audio worker starts; a benchmark run plays its file alone.
    engine::MidiInputRing midiRing;
    audio::RingMidiSink midiSink(midiRing);
    std::unique_ptr<audio::MidiInput> midiInput;
    if (env.startOutput && !o.midiOnly) {
        audio::MidiInputSetup midiSetup;
        midiSetup.sink = &midiSink;
        midiInput = std::make_unique<audio::MidiInput>(midiSetup);
        const std::string midiText = audio::openMidiInput(o.midiDeviceIndex, *midiInput);
        base::startLogString(midiText);
        if (env.face != nullptr) env.face->midiOpened(midiText);
    }

    // The audio worker: loading, then the engine, its output and the supervision loop; the main
    // thread waits for it and turns SIGINT and SIGTERM into the end of the run.
    ProgressLine progress(env.progress, env.progressInPlace);
    LoadingInputs inputs;
    inputs.organ = &organ;
    inputs.options = &o;
    inputs.tables = env.tables;
    inputs.window = env.window;
    inputs.tremulants = &tremulants;
    inputs.progress = [&progress](const LoadProgress& p) { progress(p); };
    inputs.run = &state.runFlag;
    inputs.cacheLimitMiB = state.cacheEffectiveMiB.load();
    LoadedPlayerOrgan loaded;
    std::string failure;
    bool loadingStopped = false;
    std::string playFailure;
    PlaySummary summary;
    // The setter lives as long as the run: the block drains it, the window posts to it, the end
    // of the run saves it.
    registration::Setter setter;
    RegistrationAidsOfRun aids;  // the crescendo and combinations, likewise
    if (env.face != nullptr)
        env.face->aidsReady(RegistrationAids{&setter, &aids.crescendo, &aids.combinations, crescendoDefined(organDocument)});
    WorkerEnd workerEnd;
    std::thread worker([&] {
        try {
            loaded = loadOrganForPlay(inputs);
            if (!loaded.exportExitCode) {
                // The budget that the process RAM target left is the cache limit from here on.
                state.cacheEffectiveMiB.store(static_cast<std::uint32_t>(loaded.streamCacheLimitMiB));
                state.cacheLimitBytes = std::max<std::uint64_t>(loaded.streamCacheLimitMiB, 64) << 20;
                base::writeStartupCsv(startupFigures(loaded, o, state));
            }
        } catch (const LoadingStopped& e) {
            failure = e.what();
            loadingStopped = true;
            base::startLogString(failure);
        } catch (const std::exception& e) {
            failure = e.what();
            reportLoadingFailure(failure, *env.window);
        }
        if (failure.empty() && env.startOutput && !loaded.exportExitCode) {
            try {
                playLoadedOrgan(organ, o, state, loaded, *env.tables, *env.window, midiInput ? &midiRing : nullptr,
                                env.engineLink, setter, aids, env.seriesBanner, env.calibration, summary);
            } catch (const std::exception& e) {
                playFailure = e.what();
                base::startLogError(playFailure);
                env.window->postStatus("ERROR: " + playFailure);
            }
        }
        workerEnd.failed.store(!failure.empty() || !playFailure.empty());
        workerEnd.done.store(true);
        workerEnd.done.notify_all();
    });
    if (env.face != nullptr) {
        env.face->run(workerEnd, state, env.signals);
    } else {
        while (!workerEnd.done.load()) {
            if (env.signals == nullptr) {
                workerEnd.done.wait(false);
            } else if (const int signal = env.signals->wait(std::chrono::milliseconds(25)); signal != 0) {
                if (state.stopSignal.exchange(signal) != 0) {
                    // Asked twice: whatever holds the worker up, the process ends now.
                    base::startLogString("signal " + std::to_string(signal) + " again: the process ends at once");
                    std::fprintf(stderr, "signal %d again: the process ends at once\n", signal);
                    std::_Exit(1);
                }
                base::startLogString("signal " + std::to_string(signal) + ": the run ends");
                state.runFlag.store(false);
            }
        }
    }
    state.runFlag.store(false);
    if (midiInput) midiInput->close();
    worker.join();
    const registration::ProfilesToStore toStore =
        env.face != nullptr ? env.face->profilesToStore() : registration::ProfilesToStore{};
    if (env.face != nullptr) env.face->aidsReady(RegistrationAids{});
    if (loadingStopped) {
        std::fprintf(stderr, "%s\n", failure.c_str());
        return 1;
    }
    // The aids' profiles outlive the run in the organ's preferences, but for changes the person
    // chose to discard.
    if (auto* installed = Installed<settings::PlayerSettings>::find())
        registration::storeProfilesAtExit(&setter, &aids.crescendo, &aids.combinations, toStore, installed->preferences);
    if (!failure.empty()) {
        // What the main window's status line shows once a start-up error was logged.
        const auto error = base::startupErrorState();
        if (error.failed) env.window->postStatus("STARTUP FAILED: " + wideToUtf8(error.lastError));
        return 1;
    }
    // A run whose output played and then stopped on its own still shows what it played.
    const bool played = !playFailure.empty() && summary.callbacks > 0;
    if (!playFailure.empty() && !played) {
        std::fprintf(stderr, "%s\n", playFailure.c_str());
        return 1;
    }

    // An export mode ends the run once its table is written (or has failed: exit code 3).
    if (loaded.exportExitCode) {
        std::fputs(loaded.exportReport.c_str(), *loaded.exportExitCode == 0 ? env.out : stderr);
        return *loaded.exportExitCode;
    }
    if (!env.startOutput) base::startLog("audio output: not started (the run ends after loading)");
    std::fprintf(env.out,
                 "organ: %s\nranks loaded: %zu\npipes loaded: %" PRIu64
                 "\nsample rate: %u\nregisters: %zu\n"
                 "%s\nload ms: %" PRIu64 "\nresident MiB: %" PRIu64 "\n",
                 organ.name.c_str(), loaded.rankIds.size(), loaded.pipes, loaded.sampleRate, loaded.index.entryCount(),
                 loaded.logic.summary.c_str(), loaded.loadMs, loaded.residentBytes >> 20);
    std::fprintf(env.out, "band profiles: %zu recorded, %zu analysed at load in %" PRIu64 " ms\n",
                 loaded.bandProfiles.recorded, loaded.bandProfiles.analysed, loaded.bandProfileMs);
    if (!env.startOutput) return 0;
    std::fputs(playSummaryText(summary).c_str(), env.out);
    std::fflush(env.out);
    if (played) {
        std::fprintf(stderr, "%s\n", playFailure.c_str());
        return 1;
    }
    if (!summary.recordError.empty()) {
        std::fprintf(stderr, "recording %s: %s\n", summary.recordPath.c_str(), summary.recordError.c_str());
        return 1;
    }
    // A load-test series that did not finish (it failed, or the player ended it) is a failed job.
    if (!summary.seriesFailure.empty()) {
        std::fprintf(stderr, "load-test host: series %s\n", summary.seriesFailure.c_str());
        return 1;
    }
    return 0;
}

}  // namespace sonnarius::program
