#include "player/program/player_run.h"

#include <algorithm>
#include <chrono>
#include <cinttypes>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <new>

#include "common/installed.h"
#include "common/shown_name.h"
#include "platform/process_memory.h"
#include "platform/text.h"
#include "platform/ending_at_once.h"
#include "player/base/memory_ran_out.h"
#include "player/base/start_log.h"
#include "player/base/startup_csv.h"
#include "player/base/terminal_words.h"
#include "player/notes/note_verdict.h"
#include "player/pages/page_cache.h"
#include "player/pages/stream_counters.h"
#include "player/pages/stream_service.h"
#include "player/program/organ_play.h"
#include "player/program/status_posts.h"
#include "player/registration/stored_profiles.h"
#include "player/settings/player_settings.h"

namespace sonnarius::program {

namespace {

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
    f.fullRamResidentBytes =
        loaded.fullRam.loadedPages * snstream::kPageFrames * 2 * (snstream::streamSettings().cacheFormatPcm24 ? 3 : 4);
    f.fullRamPreloadMs = loaded.fullRam.preloadMs;
    f.fullRamMissingSamples = loaded.fullRam.missingSamples;
    addStartupCacheFigures(loaded, o, f);
    if (const auto memory = platform::readProcessMemory()) {
        f.workingSetBytes = memory->workingSetBytes;
        f.privateBytes = memory->privateBytes;
    }
    return f;
}

// The audio worker's first half: the organ's samples, register index and logic; the start-up
// table once the cache budget is settled. A failure is logged and shown, and ends the worker.
void loadOrgan(const PlayerStart& start, PlayerRun& run) {
    RunState& state = *start.env.state;
    try {
        run.loaded = loadOrganForPlay(run.inputs);
        if (!run.loaded.exportExitCode) {
            // The budget that the process RAM target left is the cache limit from here on.
            state.cacheEffectiveMiB.store(static_cast<std::uint32_t>(run.loaded.streamCacheLimitMiB));
            state.cacheLimitBytes = std::max<std::uint64_t>(run.loaded.streamCacheLimitMiB, 64) << 20;
            base::writeStartupCsv(startupFigures(run.loaded, start.options, state));
        }
    } catch (const LoadingStopped& e) {
        run.failure = e.what();
        run.loadingStopped = true;
        base::startLogString(run.failure);
    } catch (const std::bad_alloc&) {
        run.failure = base::memoryRanOutText("while loading the organ");
        reportLoadingFailure(run.failure, *start.env.window);
    } catch (const std::exception& e) {
        run.failure = loading::loadStopText(e);
        reportLoadingFailure(run.failure, *start.env.window);
    }
}

// The audio worker's second half: the engine, the output and the supervision until the run
// flag clears; what ended it is logged and shown.
void playOrgan(PlayerStart& start, PlayerRun& run) {
    PlayerEnvironment& env = start.env;
    OrganPlayInputs in;
    in.organ = start.organ.organ;
    in.organDocument = &start.organ.document;
    in.logicText = &start.organ.logic;
    in.options = &start.options;
    in.state = env.state;
    in.loaded = &run.loaded;
    in.tables = env.tables;
    in.window = env.window;
    in.midi = start.midiInput ? &start.midiRing : nullptr;
    in.midiInput = start.midiInput.get();
    in.link = env.engineLink;
    in.aids = run.aidHandles;
    in.banner = env.seriesBanner;
    in.calibration = env.calibration;
    in.output = &start.output;
    in.progress = env.progress;
    in.benchmarkPiece = start.benchmarkPiece ? &*start.benchmarkPiece : nullptr;
    in.liveNotes = start.liveNotes.get();
    in.noteRoutes = start.noteRoutes ? &*start.noteRoutes : nullptr;
    in.series = start.series ? &*start.series : nullptr;
    in.scriptedAnswers = start.scriptedAnswers ? &*start.scriptedAnswers : nullptr;
    try {
        playLoadedOrgan(in, run.summary);
    } catch (const std::exception& e) {
        run.playFailure = dynamic_cast<const std::bad_alloc*>(&e) != nullptr
                              ? base::memoryRanOutText("while the organ played")
                              : std::string(e.what());
        if (run.summary.outputStarted) {
            // The start had succeeded: said with how long it played, and never as a failed start
            // (the start log's error flag is what a window shows as "STARTUP FAILED").
            run.playFailure = laterFailureText(run.playFailure, run.summary.playingNs);
            base::startLogString("ERROR: " + run.playFailure);
        } else {
            base::startLogError(run.playFailure);
        }
        env.window->postStatus(errorStatus(run.playFailure));
    }
}

void audioWorker(PlayerStart& start, PlayerRun& run) {
    loadOrgan(start, run);
    if (run.failure.empty() && start.env.startOutput && !run.loaded.exportExitCode) playOrgan(start, run);
    run.end.failed.store(!run.failure.empty() || !run.playFailure.empty());
    run.end.done.store(true);
    run.end.done.notify_all();
}

// The load report on standard output, and the summary of what played.
void printLoadReport(const PlayerStart& start, const LoadedPlayerOrgan& loaded) {
    std::FILE* out = start.env.out;
    std::fprintf(out,
                 "organ: %s\nranks loaded: %zu\npipes loaded: %" PRIu64
                 "\nsample rate: %u\nregisters: %zu\n"
                 "%s\nload ms: %" PRIu64 "\nresident MiB: %" PRIu64 "\n",
                 start.organ.organ->name.c_str(), loaded.rankIds.size(), loaded.pipes, loaded.sampleRate,
                 loaded.index.entryCount(), loaded.logic.summary.c_str(), loaded.loadMs, loaded.residentBytes >> 20);
    std::fprintf(out, "band profiles: %zu recorded, %zu analysed at load in %" PRIu64 " ms\n",
                 loaded.bandProfiles.recorded, loaded.bandProfiles.analysed, loaded.bandProfileMs);
}

// What the run did, once the worker has ended; returns the exit code.
int reportRun(PlayerStart& start, PlayerRun& run) {
    PlayerEnvironment& env = start.env;
    if (!run.failure.empty()) {
        // What the main window's status line shows once a start-up error was logged.
        const auto error = base::startupErrorState();
        if (error.failed) env.window->postStatus(startupFailedStatus(wideToUtf8(error.lastError)));
        // A window's run ends when it is closed or signalled, long after its start failed: its last
        // line on the terminal says why it ends with 1 (the failure was said there in full at once).
        if (!env.window->writesMessages()) {
            const std::string failure = run.failure.substr(0, run.failure.find('\n'));
            std::fprintf(stderr, "%s\n", base::terminalWords(startupFailedStatus(failure)).c_str());
        }
        return 1;
    }
    // A run whose output played and then stopped on its own still shows what it played.
    const bool played = !run.playFailure.empty() && run.summary.callbacks > 0;
    if (!run.playFailure.empty() && !played) {
        // Its "ERROR: " status already stands on a headless run's terminal.
        if (!env.window->writesMessages()) std::fprintf(stderr, "%s\n", base::terminalWords(run.playFailure).c_str());
        return 1;
    }
    // An export mode ends the run once its table is written (or has failed: exit code 3).
    if (run.loaded.exportExitCode) {
        std::fputs(run.loaded.exportReport.c_str(), *run.loaded.exportExitCode == 0 ? env.out : stderr);
        return *run.loaded.exportExitCode;
    }
    if (!env.startOutput) base::startLog("audio output: not started (the run ends after loading)");
    printLoadReport(start, run.loaded);
    if (!env.startOutput) return 0;
    if (start.liveNotes)
        run.summary.midiNotes = notes::liveNotesLine(start.liveNotes->snapshot(), start.liveNotes->routes());
    std::fputs(playSummaryText(run.summary).c_str(), env.out);
    std::fflush(env.out);
    if (played) {
        std::fprintf(stderr, "%s\n", base::terminalWords(run.playFailure).c_str());
        return 1;
    }
    // A recording that failed (a full disk, a pipe whose reader left) was said when it failed,
    // and fails the run as every output does.
    // A load-test series that did not finish (it failed, or the player ended it) is a failed job.
    if (!run.summary.seriesFailure.empty()) {
        std::fprintf(stderr, "load-test host: series %s\n", run.summary.seriesFailure.c_str());
        return 1;
    }
    return 0;
}

}  // namespace

void ProgressLine::operator()(const LoadProgress& p) {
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

void startAids(PlayerStart& start, PlayerRun& run) {
    run.aidHandles = startRegistrationAids(run.aids, start.organ.document, AidsOfRun::all,
                                           start.aidProfiles ? &*start.aidProfiles : nullptr);
    if (start.env.face != nullptr) start.env.face->aidsReady(run.aidHandles);
}

void startAudioWorker(PlayerStart& start, PlayerRun& run) {
    PlayerEnvironment& env = start.env;
    LoadingInputs& inputs = run.inputs;
    inputs.organ = start.organ.organ;
    inputs.organDocument = &start.organ.document;
    inputs.logicText = &start.organ.logic;
    inputs.options = &start.options;
    inputs.tables = env.tables;
    inputs.window = env.window;
    inputs.tremulants = &start.organ.tremulants;
    inputs.progress = [&run](const LoadProgress& p) { run.progress(p); };
    inputs.run = &env.state->runFlag;
    inputs.cacheLimitMiB = env.state->cacheEffectiveMiB.load();
    run.worker = std::thread([&start, &run] { audioWorker(start, run); });
}

void takeTerminationSignal(RunState& state, int signal) {
    // A second one is the signals' watcher's: it ends the process at once wherever it comes. Given
    // here twice all the same, it does the same.
    if (state.stopSignal.exchange(signal) != 0) platform::endProcessAtOnce(platform::signalAgainText(signal));
    base::startLogString("signal " + std::to_string(signal) + ": the run ends");
    state.runFlag.store(false);
}

namespace {

// Until the audio worker is done, the main thread reads the termination signals, also once the
// window has closed: the worker's end may wait on an output or a recording that does not move.
void waitForWorker(const PlayerEnvironment& env, const PlayerRun& run) {
    while (!run.end.done.load()) {
        if (env.signals == nullptr) {
            run.end.done.wait(false);
        } else if (const int signal = env.signals->wait(std::chrono::milliseconds(25)); signal != 0) {
            takeTerminationSignal(*env.state, signal);
        }
    }
}

}  // namespace

void waitForRunEnd(PlayerStart& start, PlayerRun& run, const std::function<int()>& ending) {
    PlayerEnvironment& env = start.env;
    if (env.face != nullptr) {
        try {
            env.face->run(run.end, *env.state, env.signals, ending);
        } catch (const std::bad_alloc&) {
            // The loop cannot go on; the run's end needs no window, and the memory the failed
            // request would have taken is free again.
            run.windowFailure = base::memoryRanOutText("in the main window");
            base::startLogString("ERROR: " + run.windowFailure);
        }
        return;
    }
    waitForWorker(env, run);
}

int shutDownAndSave(PlayerStart& start, PlayerRun& run) {
    PlayerEnvironment& env = start.env;
    env.state->runFlag.store(false);
    if (start.midiInput) start.midiInput->close();
    waitForWorker(env, run);
    run.worker.join();
    const registration::ProfilesToStore toStore =
        env.face != nullptr ? env.face->profilesToStore() : registration::ProfilesToStore{};
    if (env.face != nullptr) env.face->aidsReady(RegistrationAids{});
    if (run.loadingStopped) {
        std::fprintf(stderr, "%s\n", base::terminalWords(run.failure).c_str());
        return 1;
    }
    // The aids' profiles outlive the run in the organ's preferences, but for changes the person
    // chose to discard.
    std::vector<std::string> unsaved;
    if (auto* installed = Installed<settings::PlayerSettings>::find())
        unsaved = registration::storeProfilesAtExit(&run.aids.setter, &run.aids.crescendo, &run.aids.combinations,
                                                    toStore, installed->preferences);
    int code = reportRun(start, run);
    // Registrations that could not be kept are a failed job, said after the summary.
    for (const std::string& line : unsaved) {
        base::startLogString("ERROR: " + line);
        std::fprintf(stderr, "%s\n", line.c_str());
    }
    if (!unsaved.empty()) code = std::max(code, 1);
    if (!run.windowFailure.empty()) {
        std::fprintf(stderr, "%s\n", run.windowFailure.c_str());
        code = std::max(code, 1);
    }
    return code;
}

}  // namespace sonnarius::program
