#include "player/program/organ_play.h"

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <filesystem>
#include <memory>
#include <optional>
#include <thread>

#include "common/number_text.h"
#include "platform/clock.h"
#include "platform/thread_cpu_time.h"
#include "player/base/memory_ran_out.h"
#include "player/base/process_memory_sampling.h"
#include "player/base/reference_root.h"
#include "player/base/start_log.h"
#include "player/notes/note_verdict.h"
#include "player/pages/page_cache.h"
#include "player/pages/stream_counters.h"
#include "player/pages/stream_service.h"
#include "player/program/audio_memory.h"
#include "player/program/benchmark_piece.h"
#include "player/program/benchmark_report.h"
#include "player/program/player_engine.h"
#include "player/program/player_outputs.h"
#include "player/program/player_texts.h"
#include "player/program/reference_calibration.h"
#include "player/program/series_hosting.h"
#include "player/program/status_posts.h"

namespace sonnarius::program {

namespace {

constexpr const char* kDrawingStops = " (refstops=N draws N stops)";

// CPU time the I/O threads have used so far, each thread read by its own clock, and the reads of
// pages and chunks that failed.
struct IoThreadsCpu {
    std::uint64_t pageWorkers = 0, manager = 0, chunkWorkers = 0;
    std::uint64_t failedReads = 0;
};
IoThreadsCpu ioThreadsCpu() {
    const snstream::StreamService& pages = snstream::streamService();
    const snstream::StreamCounters& stream = snstream::streamCounters();
    const snstream::ChunkIoCounters& chunks = snstream::chunkIoService().counters;
    return {pages.workerCpuNs(),
            pages.managerCpuNs(),
            chunks.workerCpuNs.load(),
            stream.pageLoadFailures.load() + chunks.failedChunks.load()};
}

void toStartLog(std::string_view line) { base::startLogString(std::string(line)); }

// One play, from the load-test host to the teardown; members go in the reverse order of their
// making, so the engine and its output go before the host and the trace they report to.
struct OrganPlay {
    explicit OrganPlay(const OrganPlayInputs& in);

    const OrganPlayInputs& in;
    const RunOptions& o;
    const std::optional<std::string> referenceRoot = base::referenceRootVariable();
    std::unique_ptr<measure::SeriesHost> host;
    std::optional<SeriesBannerAttachment> bannerAttachment;
    std::unique_ptr<measure::IsolatedTrace> trace;
    bool calibrated = false;
    std::optional<measure::ScriptedListener> scriptedAnswers;
    std::unique_ptr<PlayerEngine> player;
    std::unique_ptr<PlayerOutput> output;
    std::string error;  // what ended the play; empty when the run flag did
    std::string outputText;  // the output's description, for the summary (after a reopen, the new one)
    std::uint64_t outputStartedNs = 0;         // when the output started playing (steady clock); 0: it never did
    std::vector<std::int32_t> earlierPeriods;  // the periods played at before the device changed them
    std::uint64_t nextProgressFrames = 0;      // where the piece's next progress line is due
    IoThreadsCpu ioCpuAtStart;
    std::optional<SeriesRound> seriesRound;
    std::optional<HeadlessTimer> timer;
    audio::BlockSource* played = nullptr;  // what the output plays: the engine, measured or traced
    std::atomic<std::int32_t> actualFrames{0};
};

// A series plan makes the player a load-test host; its error ends the worker here, before the
// render workers are made. A reference run without a plan traces every callback instead.
OrganPlay::OrganPlay(const OrganPlayInputs& inputs) : in(inputs), o(*inputs.options) {
    if (in.series != nullptr)
        host = makeSeriesHost(*in.series, in.loaded->sampleRate, notes::manualCompasses(*in.organ));
    // A series without the launcher's control shows its banner (where the program has one).
    if (host && !host->conductor().plan().control) bannerAttachment.emplace(in.banner, host->conductor());
    trace = !host && referenceRoot ? makeIsolatedTrace(*referenceRoot, in.loaded->sampleRate) : nullptr;
    // Its listener answers through the calibration window, or from a script; a designer-live
    // reference run has no calibration.
    calibrated = trace && !referenceLiveMode();
    if (calibrated && in.scriptedAnswers != nullptr) scriptedAnswers = *in.scriptedAnswers;
}

// The engine over the loaded organ, its timer duties run once before the output starts, so that
// the first block already takes every pipe's tuning and voicing.
void assembleEngine(OrganPlay& play) {
    measure::SeriesHost* host = play.host.get();
    AssemblyInputs in;
    in.organ = play.in.organ;
    in.organDocument = play.in.organDocument;
    in.logicText = play.in.logicText;
    in.options = &play.o;
    in.loaded = play.in.loaded;
    in.tables = play.in.tables;
    in.midi = play.in.midi;
    in.referenceRoot = play.referenceRoot.has_value();
    in.driverOutput = play.o.asio;
    in.renderWorkers = renderWorkersFor(play.o.renderWorkers, host ? &host->conductor().plan() : nullptr);
    in.harness = host ? &host->keyLoad() : play.trace ? &play.trace->keyLoad() : nullptr;
    in.noteStartProfile = host ? &host->noteStartProfile() : nullptr;
    // Where the host writes every callback's record, the workers' processor figures are in it.
    in.measureWorkerCpu = host && host->conductor().plan().trace_callbacks;
    // Live play keeps its output going under any load of keys; the load-test host, a reference
    // run and a benchmark measure the overload, so they leave the voices alone.
    in.overloadGuard = !host && !play.trace && !play.o.midiOnly;
    handAidsTo(in, play.in.aids);
    in.benchmarkPiece = play.in.benchmarkPiece;
    in.liveNotes = play.in.liveNotes;
    play.player = std::make_unique<PlayerEngine>(in);
    play.timer.emplace([&play] { play.player->runTimerDuties(toStartLog); });
    play.timer->poll(platform::bootTimeMs());
    if (play.player->stopsOn() == 0) {
        // No pipe sounds until a stop is drawn (the blower and the key action do); without a window
        // only refstops= draws them.
        const std::string line = std::string(notes::kNoStopDrawn) + kDrawingStops;
        base::startLogString(line);
        std::fprintf(stderr, "%s\n", line.c_str());
        // The piece's notes recounted: those that reach a manual sound no pipe.
        if (play.in.benchmarkPiece != nullptr && play.in.noteRoutes != nullptr) {
            const std::string verdict =
                pieceNotesVerdict(*play.in.benchmarkPiece, *play.in.noteRoutes, play.o, false).text;
            base::startLogString("WARNING: " + verdict);
            std::fprintf(stderr, "%s\n", verdict.c_str());
        }
    }
    base::startLogString(prepareAudioMemory(play.player->engine()));
}

// effective.txt of a reference run, which compares against the reference machine's rate and
// block size.
void writeEffectiveValues(OrganPlay& play, DriverPlayerOutput& driver, const std::string& device, bool muted) {
    const auto rate = static_cast<std::int32_t>(play.player->sampleRate());
    const std::string refusal = audio::referenceOutputRefusal(rate, play.output->actualFrames(), play.host != nullptr);
    if (!refusal.empty()) throw std::runtime_error(refusal);
    // A file that cannot be written is said and fails the run (the output layer's failure path).
    std::string writeError;
    audio::writeEffectiveText(std::filesystem::path(*play.referenceRoot) / "results",
                              effectiveValuesFor(play.o, *play.in.state, *play.in.loaded, play.player->workers(), rate,
                                                 play.output->actualFrames(), device, driver.backend().latencies(),
                                                 play.player->stopsOn(), muted),
                              writeError);
}

// The one output, started on what it plays: the driver, the system output or the inline one.
void openOutput(OrganPlay& play, PlaySummary& summary) {
    const auto rate = static_cast<std::int32_t>(play.player->sampleRate());
    play.output = makePlayerOutput(play.o, rate, play.host != nullptr, play.in.output);
    PlayerEngine& player = *play.player;
    play.played = play.host    ? &hostEngine(*play.host, player.engine(), *play.output, player.source())
                  : play.trace ? &traceEngine(*play.trace, player.engine(), player.source())
                               : &player.source();
    const char* technical = std::getenv("SONNARIUS_REFERENCE_TECHNICAL");
    const bool muted = technical != nullptr && technical[0] == '1';
    if (play.o.asio) {
        base::startLog("ASIO driver startup started");
        auto& driver = static_cast<DriverPlayerOutput&>(*play.output);
        driver.backend().setMuted(muted);
        summary.output = play.output->start(*play.played, play.o.asioFrames);
        play.actualFrames.store(play.output->actualFrames());
        base::startLog("ASIO driver started; waiting for audio callbacks");
        if (play.referenceRoot) writeEffectiveValues(play, driver, summary.output, muted);
        const bool midiInput = play.in.midiInput != nullptr && play.in.midiInput->offered();
        play.in.window->postStatus(asioStatusText(summary.output, midiInput));
    } else if (play.o.outputApi == OutputApi::Wasapi || play.o.outputApi == OutputApi::Mme) {
        base::startLog("WASAPI/MME output startup started");
        static_cast<SystemPlayerOutput&>(*play.output).output().setMuted(muted);
        summary.output = play.output->start(*play.played, play.o.asioFrames);
        play.actualFrames.store(play.output->actualFrames());
        base::startLog("WASAPI/MME output started; waiting for audio callbacks");
        play.in.window->postStatus(audioStatus(summary.output));
    } else {
        summary.output = play.output->start(*play.played, 512);
    }
    play.outputText = summary.output;
    play.outputStartedNs = platform::steadyNs();
}

// A benchmark run keeps the page cache's timeline while its stages play and leaves its tables in
// the current folder once the last stage is over.
void startBenchmarkReport(OrganPlay& play, std::optional<BenchmarkReport>& report) {
    PlayerEngine& player = *play.player;
    if (player.schedule() == nullptr) return;
    BenchmarkReportSetup r;
    r.schedule = player.schedule();
    r.engine = &player.engine();
    r.stream = &snstream::streamCounters();
    r.options = &play.o;
    r.streamSettings = &snstream::streamSettings();
    r.memory = &base::processMemoryFigures();
    r.cacheLimitMiB = play.in.state->cacheEffectiveMiB.load();
    r.outputFrames = play.actualFrames.load();
    r.requestedFrames = play.o.asioFrames;
    r.loadedRegisters = play.in.loaded->rankIds.size();
    r.startupCacheState = play.in.loaded->startupCache.state;
    r.startupLoadMs = play.in.loaded->loadMs;
    // The voice profile's note-start times come from the engine's sections.
    if (play.o.voiceProfile) player.engine().voiceStartSections().enabled.store(true);
    report.emplace(r);
}

// A device whose period changed under the output (a JACK server's, from its control panel): an
// ordinary run follows it, and says so; a measured run (the load-test series, a reference run)
// was asked for its period, so it ends with why.
void followDevicePeriod(OrganPlay& play, const SupervisionSetup& s) {
    const std::int32_t period = play.output->changedPeriod();
    if (period <= 0) return;
    if (play.host || play.trace) {
        play.error = "the audio device's period changed from " + std::to_string(play.output->actualFrames()) +
                     " to " + std::to_string(period) + " frames; a measured run keeps the period it was asked for";
        play.in.state->runFlag.store(false);
        return;
    }
    const FollowedPeriod followed = followChangedPeriod(s);
    base::startLogString(followed.text());
    play.in.window->postStatus(followed.text());
    play.outputText = followed.output;
    play.earlierPeriods.push_back(followed.from);
}

// A benchmark's piece plays for as long as it lasts with nothing else on the terminal: a line
// every 5 s of it on the progress stream (standard error), the result staying on standard output.
void sayPieceProgress(OrganPlay& play) {
    const BenchmarkSchedule* schedule = play.player->schedule();
    if (schedule == nullptr || play.in.progress == nullptr) return;
    const std::uint64_t every = 5 * schedule->plan.rate();
    if (play.nextProgressFrames == 0) play.nextProgressFrames = every;
    const std::uint64_t played = play.player->source().position();
    if (played < play.nextProgressFrames || played >= schedule->plan.end()) return;
    play.nextProgressFrames = (played / every + 1) * every;
    const std::string line = pieceProgressText(played / every * every, schedule->plan.end(),
                                               static_cast<std::uint32_t>(schedule->plan.rate()));
    std::fprintf(play.in.progress, "%s\n", line.c_str());
    std::fflush(play.in.progress);
}

// Each MIDI source that joined the input while it plays, and each that went away (its keys were
// released on the input's own thread), is said once, in the start log and on the status line (the
// terminal without a window), and the window's title says what the input takes now.
void sayMidiSourceChanges(OrganPlay& play) {
    if (play.in.midiInput == nullptr) return;
    bool changed = false;
    while (const std::optional<audio::MidiSourceChange> change = play.in.midiInput->takeSourceChange()) {
        base::startLogString(audio::midiSourceChangeLogLine(*change));
        play.in.window->postStatus(audio::midiSourceChangeText(*change));
        changed = true;
    }
    if (changed) play.in.window->postMidiTitle(play.in.midiInput->titleText());
}

// One round of the supervision loop after its pause: the benchmark's timeline and tables, the
// timer duties without a window, the host's and the trace's figures, the calibration, the logs,
// the output's period when the device changed it, and the end of the run when the schedule is
// done or the output stopped on its own.
void superviseRound(OrganPlay& play, const SupervisionSetup& s, std::optional<BenchmarkReport>& benchmarkReport,
                    std::optional<CalibrationRound>& calibrationRound) {
    PlayerEngine& player = *play.player;
    if (benchmarkReport) {
        const int stage = player.schedule()->plan.stageAt(player.source().position());
        benchmarkReport->sampleCacheTimeline(stage, platform::bootTimeMs());
        if (player.source().scheduleDone())
            if (const std::string said = benchmarkReport->writeOnce(); !said.empty()) base::startLogString(said);
    }
    if (play.in.link == nullptr) play.timer->poll(platform::bootTimeMs());
    sayPieceProgress(play);
    player.engine().prefaultVoiceMemory();
    if (const std::string refused = player.engine().takeMemoryRefusal(); !refused.empty()) {
        // More voices than ever before, and no room for their players: the pool stays as large as
        // it is, its rules refusing or taking tails as for a full pool.
        const std::string line = refused + "; the organ plays on with the " +
                                 std::to_string(player.engine().pool().usableSlots()) + " voice slots it has room for";
        base::startLogString(line);
        std::fprintf(stderr, "%s\n", line.c_str());
    }
    if (play.seriesRound) (*play.seriesRound)(*play.in.window);
    // A series the launcher drives that failed cannot serve it any more (its exchange files could
    // not be written, its piece cannot be played): the player ends with it, exit code 1 and the
    // series' reason on its terminal, so that the launcher sees it end at once instead of waiting.
    if (play.host && play.host->conductor().plan().control &&
        play.host->conductor().phase() == measure::SeriesPhase::failed) {
        play.in.state->runFlag.store(false);
        return;
    }
    if (play.trace) {
        if (const std::string said = play.trace->poll(); !said.empty()) base::startLogString(said);
    }
    if (calibrationRound) (*calibrationRound)(static_cast<std::int64_t>(platform::bootTimeMs()), base::startLogString);
    player.drainLogs(toStartLog);
    play.output->writeStatusLog();
    sayMidiSourceChanges(play);
    if (player.source().scheduleDone()) play.in.state->runFlag.store(false);
    // An output that stopped on its own (its server or device went away) ends the run, in
    // midionly too, where no end of the schedule would ever come.
    if (const std::string stopped = play.output->stoppedReason(); !stopped.empty()) {
        play.error = stopped;
        play.in.state->runFlag.store(false);
        return;
    }
    followDevicePeriod(play, s);
}

// The supervision loop until the run flag clears; with a window, its 60 ms timer runs the
// duties from here on.
void superviseRun(OrganPlay& play) {
    PlayerEngine& player = *play.player;
    if (play.in.link != nullptr)
        play.in.link->attach(player, linkedRunFigures(play.in.loaded->startupCache, play.in.loaded->loadMs));
    std::optional<HostConductor> conductor;
    EngineWorkerControl workers(player.engine());
    std::atomic<std::uint32_t> activeWorkers{player.workers()};
    SupervisionSetup s;
    s.run = &play.in.state->runFlag;
    s.output = play.output.get();
    s.source = play.played;
    s.workers = &workers;
    s.activeWorkers = &activeWorkers;
    if (play.host) {
        conductor.emplace(play.host->conductor());
        play.seriesRound.emplace(*play.host, &player.engine());
        s.conductor = &*conductor;
    }
    s.sampleRate = static_cast<std::int32_t>(player.sampleRate());
    s.actualFrames = &play.actualFrames;
    s.wait = [] { std::this_thread::sleep_for(std::chrono::milliseconds(25)); };
    std::optional<BenchmarkReport> benchmarkReport;
    startBenchmarkReport(play, benchmarkReport);
    std::optional<CalibrationRound> calibrationRound;
    if (play.calibrated)
        calibrationRound.emplace(play.trace->keyLoad().calibration(), play.in.calibration,
                                 std::move(play.scriptedAnswers), static_cast<std::int64_t>(platform::bootTimeMs()));
    s.round = [&] { superviseRound(play, s, benchmarkReport, calibrationRound); };
    const std::uint64_t supervisionStartNs = platform::steadyNs();
    const std::uint64_t supervisionCpuNs = platform::threadCpuTimeNs();
    play.ioCpuAtStart = ioThreadsCpu();
    superviseOutput(s);
    // A benchmark's tables are written once its piece has played to its end; a run that ended
    // before (a signal, the output lost, the window closed) has none to give, and says so as an
    // output it could not write (it ended as a success).
    if (benchmarkReport) {
        const std::string said = player.source().scheduleDone()
                                     ? benchmarkReport->writeOnce()
                                     : benchmarkReport->endedBeforeThePiecesEnd(player.source().position());
        if (!said.empty()) base::startLogString(said);
    }
    if (play.host) {
        // What the host's own work (judging, trace and answer files, ticks) cost this thread.
        const double seconds = static_cast<double>(platform::steadyNs() - supervisionStartNs) / 1e9;
        const double cpuMs = static_cast<double>(platform::threadCpuTimeNs() - supervisionCpuNs) / 1e6;
        base::startLogString("load-test host: the audio worker used " + formatFixed(cpuMs, 1) +
                             " ms of processor time over " + formatFixed(seconds, 1) + " s of play");
    }
}

// Every way out records the series' end: a series that had not ended fails with why, its run so
// far in runs.csv and its requests answered.
void endSeries(OrganPlay& play, PlaySummary& summary) {
    if (!play.host) return;
    measure::Conductor& conductor = play.host->conductor();
    conductor.end(seriesEndReason(play.in.state->stopSignal.load(), play.error));
    // The banner lets go (keeping the ended series' status), and what it marked meanwhile is kept.
    play.bannerAttachment.reset();
    conductor.writeDisturbances();
    if (!play.seriesRound) play.seriesRound.emplace(*play.host, play.player ? &play.player->engine() : nullptr);
    (*play.seriesRound)(*play.in.window, true);
    if (conductor.phase() == measure::SeriesPhase::failed) summary.seriesFailure = conductor.status().message;
}

// What the stopped engine played, for the summary.
void summarisePlay(OrganPlay& play, PlaySummary& summary) {
    PlayerEngine& player = *play.player;
    player.drainLogs(toStartLog);
    const engine::block::EngineStatus status = player.engine().status();
    const PlayerBlockFigures figures = player.source().figures();
    summary.sampleRate = player.sampleRate();
    if (!play.outputText.empty()) summary.output = play.outputText;
    summary.earlierPeriods = play.earlierPeriods;
    summary.frames = player.schedule() != nullptr ? player.source().position() : figures.frames;
    summary.peakStereoVoices = status.peakStereoVoices;
    summary.peakActiveSlots = status.peakActiveSlots;
    summary.misses = player.engine().job().misses();
    summary.callbacks = figures.callbacks;
    summary.loadSumPermille = figures.loadSumPermille;
    summary.loadMaxPermille = figures.loadMaxPermille;

    summary.lateEvents = status.lateEvents;
    summary.stolen = status.stolen;
    summary.rejected = status.rejected;
    summary.failedBlocks = status.failedBlocks;
    summary.clippedSamples = status.clippedSamples;
    summary.peak = status.peak;
    if (play.output) {
        const PlayerOutput::Dropouts dropouts = play.output->dropouts();
        summary.dropoutName = dropouts.name;
        summary.dropouts = dropouts.count;
        summary.lateOrSilentNs = dropouts.lateOrSilentNs;
    }
    summary.scheduleEnded = player.source().scheduleDone();
    summary.midiEndSeconds = play.o.midiEndSeconds;
    if (const BenchmarkSchedule* schedule = player.schedule())
        summary.pieceStream = stageStreamDeltas(schedule->statistics.stage(kMidiFileStage));
    summary.recordPath = play.o.recordPath;
    const IoThreadsCpu ioCpu = ioThreadsCpu();
    summary.pageWorkerCpuNs = ioCpu.pageWorkers - play.ioCpuAtStart.pageWorkers;
    summary.managerCpuNs = ioCpu.manager - play.ioCpuAtStart.manager;
    summary.chunkWorkerCpuNs = ioCpu.chunkWorkers - play.ioCpuAtStart.chunkWorkers;
    summary.failedReads = ioCpu.failedReads - play.ioCpuAtStart.failedReads;
    summary.unreadableFiles = snstream::unreadableFilesLine(snstream::pageCache().unreadable.figures(), summary.failedReads);
}

// The output stops, the recording is finished, the engine goes; the window let go of it before.
void tearDownPlay(OrganPlay& play, PlaySummary& summary) {
    if (play.in.link != nullptr) play.in.link->detach();
    if (play.player) {
        if (play.output) play.output->stop();
        if (play.trace) {
            // The records of the last blocks, taken once the output has stopped: a callback still
            // running when the supervision ended queues its record as it ends.
            if (const std::string said = play.trace->poll(); !said.empty()) base::startLogString(said);
        }
        summarisePlay(play, summary);
    }
    TeardownSteps steps;
    steps.output = play.output.get();
    steps.recorder = play.player ? play.player->recorder() : nullptr;
    steps.destroyEngine = [&play] {
        play.output.reset();
        play.player.reset();
    };
    const WavRecordingResult recording = tearDownRun(steps);
    summary.recordedFrames = recording.framesWritten;
    summary.droppedFrames = recording.droppedFrames;
    summary.recordDiscarded = recording.discarded;
    summary.recordError = recording.error;
    summary.recordKeptAt = recording.keptAt.string();
    summary.recordLostAt = recording.lostAt.string();
    summary.recordCut = recording.cutShort;
    summary.recordGaps = recordingGapsText(recording.gaps, recording.sampleRate);
}

}  // namespace

LinkedRunFigures linkedRunFigures(const loading::StartupCacheOutcome& startupCache, std::uint64_t loadMs) {
    LinkedRunFigures f;
    // One source: the words the loading's status line and start log said.
    f.startupCache = loading::StartupCacheSession::statusText(startupCache);
    if (startupCache.state != "off")
        f.startupCacheGiB = static_cast<double>(startupCache.fileBytes) / (1024.0 * 1024.0 * 1024.0);
    f.loadSeconds = static_cast<double>(loadMs) / 1000.0;
    return f;
}

void playLoadedOrgan(const OrganPlayInputs& inputs, PlaySummary& summary) {
    OrganPlay play(inputs);
    try {
        assembleEngine(play);
        openOutput(play, summary);
        superviseRun(play);
    } catch (const std::bad_alloc&) {
        play.error = base::memoryRanOutText("while the engine was made or played");
    } catch (const std::exception& e) {
        play.error = e.what();
    }
    // What ended a run that had started playing is no failure of its start: the summary says how
    // long it played first.
    if (play.outputStartedNs != 0) {
        summary.outputStarted = true;
        summary.playingNs = platform::steadyNs() - play.outputStartedNs;
    }
    endSeries(play, summary);
    tearDownPlay(play, summary);
    if (!play.error.empty()) throw std::runtime_error(play.error);
}

}  // namespace sonnarius::program
