#include "launcher/procedure/engine_executor.h"
#include "common/shown_name.h"

#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <optional>
#include <string_view>
#include <system_error>
#include <thread>
#include <vector>

#include "launcher/pack/hold_documents.h"
#include "launcher/pack/rank_copies.h"
#include "launcher/pack/test_container.h"
#include "launcher/procedure/audio_baseline.h"
#include "launcher/procedure/disk_tests.h"
#include "launcher/procedure/host_launch.h"
#include "launcher/procedure/host_text.h"
#include "launcher/procedure/server_period.h"
#include "launcher/procedure/stage_exchange.h"
#include "launcher/procedure/work_folder.h"
#include "platform/cpu_topology.h"
#include "platform/jack_client.h"

extern char** environ;

namespace sonnarius::procedure {

namespace fs = std::filesystem;

namespace {

// The manuals the host's held-keys test plays.
const std::vector<std::int32_t> kHoldManuals = {2, 3, 4};
// Where the host's standard output and error go, in its run folder.
constexpr const char* kHostOutputFile = "host-output.txt";
// The driver word of a JACK server in the settings' asioDriver.
constexpr const char* kJackDriverName = "JACK";
// How much of the end of the host's output is looked at for its last words.
constexpr std::size_t kLastWordsBytes = 64 * 1024;
// How the host begins the reason of a run whose output configuration it could not apply.
constexpr std::string_view kConfigurationFailed = "configuration failed";

std::vector<std::string> inheritedEnvironment() {
    std::vector<std::string> env;
    for (char** e = environ; e != nullptr && *e != nullptr; ++e) env.emplace_back(*e);
    return env;
}

// How the host's end reads: its exit code, and the signal when one ended it.
std::string hostEnd(const std::optional<int>& exitCode) {
    const int code = exitCode.value_or(255);
    std::string text = "exit code " + std::to_string(static_cast<unsigned>(code));
    if (code > 128 && code < 128 + 65) text += ", ended by signal " + std::to_string(code - 128);
    return text;
}

// A fresh, private folder in place of whatever was there; the empty string, or what failed.
std::string recreateFolder(const fs::path& folder) {
    std::error_code ec;
    fs::remove_all(folder, ec);
    if (ec) return "cannot remove " + shownName(folder) + ": " + ec.message();
    fs::create_directories(folder, ec);
    if (!ec) fs::permissions(folder, fs::perms::owner_all, ec);
    if (ec) return "cannot make the folder " + shownName(folder) + ": " + ec.message();
    return {};
}

}  // namespace

void applyAudioDevice(EngineSettings& settings, const AudioDevice& device) {
    switch (device.api) {
        case kApiDriver:
            settings.api = "asio";
            settings.asioDriver = device.id;
            break;
        case kApiPcm:
            settings.api = "wasapi";
            settings.audioDevice = device.id;
            break;
        case kApiPcm16:
            settings.api = "mme";
            settings.audioDevice = device.id;
            break;
        default:
            settings.api = "asio";
            break;
    }
}

EngineExecutor::EngineExecutor(std::shared_ptr<const pack::DataPack> pack, EngineSettings settings,
                               EngineTimings timings, Clock* clock)
    : pack_(std::move(pack)),
      settings_(std::move(settings)),
      timings_(timings),
      clock_(clock != nullptr ? *clock : steady_) {
    if (pack_) ratioEstimates_ = pack::estimateSnc2Ratios(*pack_);
}

EngineExecutor::~EngineExecutor() { stopHost(); }

void EngineExecutor::holdArtifacts(EmbeddedArtifacts artifacts) {
    artifacts_ = std::move(artifacts);
    extracted_ = false;
}

bool EngineExecutor::extractOnce(const RunConfig& config, std::string& error) {
    if (extracted_) return true;
    std::uint64_t bytes = 0;
    for (const pack::PackResource* resource : {&artifacts_.host, &artifacts_.piece})
        if (const auto data = *resource ? (*resource)() : std::nullopt) bytes += data->size();
    if (std::string room = roomProblem(settings_.workFolder, bytes, gibBytes(config.plan.diskReserveGb),
                                       "the player", freeSpace_);
        !room.empty()) {
        error = std::move(room);
        return false;
    }
    if (!extractArtifacts(settings_, artifacts_, error)) return false;
    extracted_ = true;
    return true;
}

bool EngineExecutor::buildContainer(const RunConfig& config, int group, const CancelFlag& cancel,
                                    const PhaseProgress& progress, double& seconds, std::string& error) {
    std::error_code ec;
    fs::remove(config.containerPath, ec);
    builtGroup_ = -1;
    if (!pack_) {
        error = "no test data";
        return false;
    }
    // Asked again right before the writing, with the earlier container gone: another program may
    // have filled the drive since the plan was made. The writer makes the data just above the
    // planned size (within 2 %).
    const auto dataBytes = static_cast<std::uint64_t>(static_cast<double>(gibBytes(config.plan.testDataGb)) * 1.02);
    const fs::path folder = fs::path(config.containerPath).parent_path();
    const std::uint64_t reserve = gibBytes(config.plan.diskReserveGb);
    if (std::string room = roomProblem(folder, dataBytes, reserve, "the test data", freeSpace_); !room.empty()) {
        error = std::move(room);
        return false;
    }
    const pack::ContainerPlan plan = pack::planContainer(*pack_, group, config.plan.testDataGb, ratioEstimates_);
    unsigned threads = settings_.containerThreads > 0 ? static_cast<unsigned>(settings_.containerThreads)
                                                      : platform::usableProcessorCount();
    threads = std::max(threads, 1u);
    const pack::ContainerBuildResult result =
        pack::writeContainer(
            *pack_, group, plan, config.containerPath, threads, cancel,
            [&progress](double fraction) {
                if (progress) progress("write", fraction);
            },
            watchRoom(folder, dataBytes, reserve, "the test data", freeSpace_));
    if (!result.ok) {
        error = result.error;
        return false;
    }
    seconds = result.seconds;
    contentKey_ = result.contentKey;
    builtGroup_ = group;
    return true;
}

bool EngineExecutor::awaitDrive(const RunConfig& config, const CancelFlag& cancel, const DriveWait& waiting,
                                std::string& error) {
    cancel_ = &cancel;
    if (settings_.workFolder.empty()) {
        error = "no work folder was made: the plan has no test that writes to the drive";
        return false;
    }
    const fs::path driveFolder = fs::path(settings_.workFolder).parent_path();
    return driveLock_.await(driveFolder, clock_, cancel, waiting, timings_.drivePollSeconds, timings_.driveWaitSeconds,
                            config.notice, error);
}

bool EngineExecutor::prepareData(const RunConfig& config, const CancelFlag& cancel, const PhaseProgress& progress,
                                 double& seconds, std::string& error) {
    cancel_ = &cancel;
    seconds = 0.0;
    preparedBytes_ = 0;
    if (!extractOnce(config, error)) return false;
    if (!settings_.givenContainer.empty()) return true;
    if (!buildContainer(config, 0, cancel, progress, seconds, error)) return false;
    std::error_code ec;
    const auto bytes = fs::file_size(config.containerPath, ec);
    preparedBytes_ = ec ? 0 : bytes;
    return true;
}

std::string EngineExecutor::testDataFile(const RunConfig& config) const {
    return settings_.givenContainer.empty() ? config.containerPath : settings_.givenContainer;
}

DiskResult EngineExecutor::runDiskTests(const RunConfig& config, const CancelFlag& cancel,
                                        const PhaseProgress& progress) {
    cancel_ = &cancel;
    return runDiskReadTests(testDataFile(config), timings_.diskSmallSeconds, timings_.diskLargeSeconds, cancel,
                            progress, clock_);
}

bool EngineExecutor::loadMode(const RunConfig& config, const std::string& mode, const std::string& quality,
                              std::string& error) {
    return loadModeWithCopies(config, mode, quality, 1, error);
}

std::uint32_t EngineExecutor::mostRankCopies() const {
    return settings_.givenContainer.empty() ? pack::kMostRankCopies : 1;
}

bool EngineExecutor::loadModeWithCopies(const RunConfig& config, const std::string& mode, const std::string& quality,
                                        std::uint32_t copies, std::string& error) {
    stopHost();
    // A host would wait a minute for its organ only to find no server to play on.
    if (!serverLost_.empty()) {
        error = serverLost_;
        return false;
    }
    if (copies > 1 && (mode == kModeHold || copies > mostRankCopies())) {
        error = "no denser test organ for " + mode + ": " + std::to_string(copies) + " rank copies asked";
        return false;
    }
    if (mode == kModeHold && !settings_.givenContainer.empty()) {
        error = "hold test: not available with a real container";
        return false;
    }
    if (!extractOnce(config, error)) return false;
    const int group = quality == kQualityB ? 1 : 0;
    if (settings_.givenContainer.empty() && (group != builtGroup_ || mode == kModeStreaming)) {
        const CancelFlag never{false};
        double seconds = 0.0;
        if (!buildContainer(config, group, cancel_ != nullptr ? *cancel_ : never, {}, seconds, error)) return false;
    }
    return startHost(config, mode, copies, error);
}

bool EngineExecutor::startHost(const RunConfig& config, const std::string& mode, std::uint32_t copies,
                               std::string& error) {
    const fs::path work(settings_.workFolder);
    const fs::path organFolder = work / "organ";
    std::error_code ec;
    fs::create_directories(organFolder, ec);
    if (ec) {
        error = "cannot start the engine: cannot make the folder " + shownName(organFolder) + ": " + ec.message();
        return false;
    }
    // Every file the host is started with must be there whole: a plan or an organ that could not be
    // written (a full or read-only drive) ends the start at once with why, not in the host.
    const auto written = [&error](const std::string& failure) {
        if (failure.empty()) return true;
        error = "cannot start the engine: " + failure;
        return false;
    };
    const int g = std::max(builtGroup_, 0);
    if (settings_.givenContainer.empty() && organGroup_ != g && pack_) {
        organGroup_ = -1;
        if (!written(writeWholeFile(organFolder / "organ.json", pack_->organJson(g))) ||
            !written(writeWholeFile(organFolder / "logic.json", pack_->logicJson(g))))
            return false;
        organGroup_ = g;
    }
    ++runCounter_;
    const std::string n = std::to_string(runCounter_);
    runFolder_ = work / ("run" + n);
    if (!written(recreateFolder(runFolder_))) return false;
    seq_ = 0;

    HostStart start;
    start.workFolder = work;
    start.runFolder = runFolder_;
    start.planFile = work / ("plan" + n + ".txt");
    start.mode = mode;
    if (!written(writeWholeFile(start.planFile, hostPlanText(start, config.plan, settings_)))) return false;

    // An organ made from the pack's for this host: its documents beside the pack's, or the
    // builder's reason when it could not be made.
    std::string madeError;
    const auto useMade = [&](const std::string& stem, const std::string& organ) {
        const std::string logic = organ.empty() ? std::string() : pack::makeHoldLogic(organ, madeError);
        if (organ.empty() || logic.empty()) {
            error = madeError;
            return false;
        }
        start.organJson = organFolder / (stem + ".organ.json");
        start.logicJson = organFolder / (stem + ".logic.json");
        return written(writeWholeFile(start.organJson, organ)) && written(writeWholeFile(start.logicJson, logic));
    };
    const std::string packOrgan = pack_ ? pack_->organJson(g) : std::string();
    if (mode == kModeHold) {
        std::string organ = pack::makeHoldOrgan(packOrgan, kHoldManuals, settings_.holdRanksPerManual, madeError);
        if (!organ.empty() && (settings_.windEffectPercent >= 0 || settings_.couplingStrengthPercent >= 0))
            organ = pack::patchOrganEffects(organ, settings_.windEffectPercent, settings_.couplingStrengthPercent,
                                            madeError);
        if (!useMade("hold", organ)) return false;
    } else if (!settings_.givenContainer.empty()) {
        start.organJson = settings_.givenOrganBase + ".organ.json";
        start.logicJson = settings_.givenOrganBase + ".logic.json";
    } else if (copies > 1) {
        // Every rank sounding `copies` times, wired as direct routing wires the pack's own organ.
        if (!useMade("dense", pack::makeRankCopies(packOrgan, copies, madeError))) return false;
    } else {
        start.organJson = organFolder / "organ.json";
        start.logicJson = organFolder / "logic.json";
    }
    start.container = testDataFile(config);
    const auto bytes = fs::file_size(start.container, ec);
    start.containerBytes = ec ? 0 : bytes;
    start.keyHex = settings_.givenContainer.empty() ? hexEncodeKey(contentKey_) : settings_.givenKeyHex;

    const std::vector<std::string> args = hostArguments(start, config.plan, settings_);
    for (const std::string& a : args) {
        if (!planSafePath(a)) {
            error = "cannot start the engine: a path holds a control character";
            return false;
        }
    }
    if (!written(recreateFolder(work / "settings"))) return false;
    const std::vector<std::string> env = hostEnvironment(inheritedEnvironment(), start);
    for (const fs::path& log : listStartLogs(work)) fs::remove(log, ec);
    fs::remove(work / kHostMessageBoxFile, ec);

    notePeriodBeforeHost(config);
    outputScanned_ = 0;
    if (const std::string failure = process_.start(args, env, work, runFolder_ / kHostOutputFile); !failure.empty()) {
        error = "cannot start the engine: " + failure;
        return false;
    }
    return waitUntilReady(error);
}

bool EngineExecutor::waitUntilReady(std::string& error) {
    const fs::path work(settings_.workFolder);
    const fs::path ready = runFolder_ / "ready.txt";
    const double deadline = clock_.nowSeconds() + timings_.readyDeadlineSeconds;
    for (;;) {
        std::error_code ec;
        // Only a file is the host's word: a folder in its place is not (the host cannot write the
        // file and ends, saying why).
        const bool there = fs::is_regular_file(ready, ec);
        if (ec && ec != std::errc::no_such_file_or_directory) {
            error = "engine: cannot test for " + shownName(ready) + ": " + ec.message();
            stopHost();
            return false;
        }
        if (there) {
            HostAnswer answer;
            std::string unread;
            if (!readHostAnswer(ready, answer, unread)) {
                error = "engine: " + unread;
                stopHost();
                return false;
            }
            const ReadyReport report = readReadyText(answer);
            if (!report.ok) {
                error = report.error;
                stopHost();
                return false;
            }
            reportedApi_ = report.api;
            reportedFrames_ = report.frames;
            reportedLatencyMs_ = report.latencyMs;
            return true;
        }
        if (!process_.running()) {
            error = "engine stopped while loading (" + hostEnd(process_.exitCode()) + ")";
            if (const std::string why = endedHostWords(); !why.empty()) error += ": " + replaceHostWords(why);
            stopHost();
            noteServerLoss(error);
            if (!serverLost_.empty()) error = serverLost_;
            return false;
        }
        if (clock_.nowSeconds() > deadline) {
            error = "engine did not get ready";
            // What it last said may tell why (a stage of the start it hung in).
            if (const std::string why = hostLastWords(work, process_.outputTail(kLastWordsBytes)); !why.empty())
                error += ": " + replaceHostWords(why);
            stopHost();
            noteServerLoss(error);
            if (!serverLost_.empty()) error = serverLost_;
            return false;
        }
        // The server went away under the loading host: it gets a few seconds to end and say so
        // itself, then it is ended.
        if (serverGoneFor() > timings_.serverGoneGraceSeconds) {
            error = "the audio server stopped while the engine loaded";
            stopHost();
            serverLost_ = error;
            return false;
        }
        if (const std::string line = findStartLogError(work); !line.empty()) {
            error = "engine: " + replaceHostWords(line);
            stopHost();
            return false;
        }
        if (const std::string box = findHostMessageBox(work); !box.empty()) {
            error = "engine: " + replaceHostWords(box);
            stopHost();
            return false;
        }
        if (cancelled()) {
            error = "cancelled";
            stopHost();
            return false;
        }
        clock_.sleepFor(timings_.readyPollSeconds);
    }
}

StageResult EngineExecutor::runStage(const StageRequest& request, const CancelFlag& cancel, StreamStats* stats) {
    cancel_ = &cancel;
    lastAnswer_ = HostAnswer();  // a run without an answer leaves none of an earlier run's
    StageResult result;
    result.speed = request.speed;
    if (!serverLost_.empty()) {
        result.reason = serverLost_;
        result.engineLost = true;
        return result;
    }
    if (!process_.started()) {
        // An earlier run of this mode lost the host; its reason stands for every run after it.
        result.reason = lastError_.empty() ? std::string("engine not running") : lastError_;
        result.engineLost = true;
        return result;
    }
    ++seq_;
    // A request that could not be written (a full drive, a run folder made read-only) would leave
    // the host waiting for it and the run waiting for an answer: the run ends here with why.
    if (const std::string failure = writeWholeFile(runFolder_ / "request.txt", stageRequestText(request, seq_));
        !failure.empty()) {
        lastError_ = "the run's request could not be written: " + failure;
        stopHost();
        result.reason = lastError_;
        result.engineLost = true;
        return result;
    }
    const std::int64_t allowed = stageDeadlineSeconds(request.seconds);
    const double deadline = clock_.nowSeconds() + static_cast<double>(allowed);
    const fs::path resultFile = runFolder_ / ("result-" + std::to_string(seq_) + ".txt");
    const fs::path work(settings_.workFolder);
    // The run ends without a result: the reason is kept for the caller and for later runs.
    const auto lost = [&](std::string why) {
        lastError_ = std::move(why);
        stopHost();
        noteServerLoss(lastError_);
        if (!serverLost_.empty()) lastError_ = serverLost_;
        result.reason = lastError_;
        result.engineLost = true;
        return result;
    };
    for (;;) {
        std::error_code ec;
        // Only a file is an answer: a folder in its place is not, and the host says it cannot answer.
        const bool there = fs::is_regular_file(resultFile, ec);
        if (ec && ec != std::errc::no_such_file_or_directory)
            return lost("engine: cannot test for " + shownName(resultFile) + ": " + ec.message());
        if (there) break;
        // A host that played the run but could not write its answer (a read-only or full run
        // folder) says why in its output: that is the run's reason, not a wait until the deadline.
        if (const std::string why = unansweredReason(); !why.empty())
            return lost("engine could not answer: " + replaceHostWords(why));
        if (cancel.load()) {
            lastError_.clear();
            stopHost();
            return result;
        }
        // A host that has ended is answered by its own end (and the server's, which `lost` adds),
        // however long ago the server went: as while it loads.
        if (!process_.running()) {
            // It may have answered just before it ended.
            if (fs::is_regular_file(resultFile, ec)) break;
            const std::string why = endedHostWords();
            return lost("engine stopped during the run (" + hostEnd(process_.exitCode()) + ")" +
                        (why.empty() ? std::string() : ": " + replaceHostWords(why)));
        }
        if (serverGoneFor() > timings_.serverGoneGraceSeconds) return lost("the audio server stopped during the run");
        if (clock_.nowSeconds() > deadline)
            return lost("engine did not answer within " + std::to_string(allowed) + " s");
        if (const std::string box = findHostMessageBox(work); !box.empty())
            return lost("engine: " + replaceHostWords(box));
        clock_.sleepFor(timings_.stagePollSeconds);
    }
    // An answer that cannot be read, or holds what the launcher cannot take, is the engine's fault:
    // nothing of it is measured, and it is named by file and line.
    std::string unread;
    if (!readHostAnswer(resultFile, lastAnswer_, unread)) return lost("engine: " + unread);
    // So is a table a played run's figures rest on (its windows: its load and voices; the series'
    // trace: its reads each second), which read as empty without a word. An answer that counts no
    // windows played nothing: it has no windows table.
    const bool played = lastAnswer_.number("windows") > 0.0;
    const fs::path windowsTable = runFolder_ / ("windows-" + std::to_string(seq_) + ".csv");
    std::string windowsText, traceText;
    if (!readHostTable(windowsTable, windowsText, unread) && played) return lost("engine: " + unread);
    if (stats != nullptr && !readHostTable(runFolder_ / "trace.csv", traceText, unread) && played)
        return lost("engine: " + unread);
    StageResult parsed;
    parseStageResult(windowsText, lastAnswer_, parsed, stats, shownName(windowsTable));
    if (!lastAnswer_.refused().empty()) return lost("engine: " + lastAnswer_.refused());
    result = std::move(parsed);
    result.speed = request.speed;
    // A run the host could not configure (its output refused the buffer length) measured nothing:
    // it fails like an overload, so the reason is kept where the run's caller can tell the two apart.
    const std::string* reason = lastAnswer_.find("reason");
    if (reason != nullptr && reason->rfind(kConfigurationFailed, 0) == 0) {
        lastError_ = "engine: " + *reason + " (" + std::to_string(request.frames) + " frames asked)";
        result.reason = lastError_;
    } else if (reason != nullptr && (saysServerStopped(*reason) || saysHostEnded(*reason))) {
        // The run ended because the output's server went away, or the host answered it as it ended
        // (a signal, an error): the engine's failure, not the organ's or the computer's, and the
        // runs after it find no host.
        lastError_ = "engine: " + replaceHostWords(*reason);
        result.reason = lastError_;
        result.engineLost = true;
        stopHost();
        noteServerLoss(lastError_);
    }
    if (stats != nullptr) stats->perSecond = parseTraceLoads(traceText, seq_);
    return result;
}

std::string EngineExecutor::endedHostWords() {
    const fs::path work(settings_.workFolder);
    // Why its series failed, as the host wrote it ("ended by an error: the audio server stopped"),
    // where it had the time.
    if (std::string failure = findHostFailure(runFolder_); !failure.empty()) return failure;
    // A host that ended by itself said why before it ended (a box is only noted, never shown, so
    // it does not hold the host back). A host that a signal ended said nothing about it but a box
    // it may have written.
    if (process_.exitCode().value_or(255) <= 128) return hostLastWords(work, process_.outputTail(kLastWordsBytes));
    return findHostMessageBox(work);
}

std::string EngineExecutor::unansweredReason() {
    // The output not looked at yet, whole lines only: a line still being written is read next time.
    std::uint64_t end = outputScanned_;
    std::string text = process_.outputSince(end);
    const std::uint64_t start = end - text.size();
    const std::size_t last = text.rfind('\n');
    if (last == std::string::npos) {
        // A line longer than all that is kept says nothing the launcher looks for: passed over.
        if (text.size() >= HostProcess::kOutputKept) outputScanned_ = end;
        return {};
    }
    text.resize(last + 1);
    outputScanned_ = start + text.size();
    return findUnansweredRequest(text, seq_);
}

// The idle run is a stage run the host answers as any other; its answer file still lies in the
// run folder for the figures a stage result does not carry.
AudioBaseline EngineExecutor::runBaseline(const StageRequest& request, const CancelFlag& cancel) {
    StageRequest idle = request;
    idle.idle = true;
    const StageResult run = runStage(idle, cancel, nullptr);
    if (!process_.started()) {
        // A host lost in the idle run measured nothing; why, in the words every lost run has (the
        // host's last words among them), goes into the report. A cancel has no reason.
        AudioBaseline lost;
        lost.frames = request.frames;
        lost.askedSeconds = request.seconds;
        lost.reason = run.engineLost ? run.reason : std::string();
        lost.lost = run.engineLost;
        return lost;
    }
    return parseBaselineResult(lastAnswer_, request.frames, request.seconds);
}

bool EngineExecutor::usesJack() const { return settings_.api == "asio" && settings_.asioDriver == kJackDriverName; }

double EngineExecutor::serverGoneFor() {
    if (!serverClaim_ || !serverClaim_->serverGone()) return -1.0;
    if (serverGoneSince_ < 0.0) serverGoneSince_ = clock_.nowSeconds();
    return clock_.nowSeconds() - serverGoneSince_;
}

void EngineExecutor::noteServerLoss(const std::string& reason) {
    if (!serverLost_.empty()) return;
    if (usesJack()) {
        // The launcher asks the server itself, whatever the host managed to say before it ended (a
        // host that crashed on its way out said nothing). A server that still answers only dropped
        // this client (it was too slow): the next host may play on it. A server never reached
        // (none ran when the test began) is not lost: the host says what it met.
        const bool claimedGone = serverClaim_ != nullptr && serverClaim_->serverGone();
        const bool seen = claimedGone || jackPeriod_ != 0;
        if (seen && (claimedGone || !platform::JackClient::serverRunning())) {
            serverLost_ = saysServerStopped(reason) ? reason : reason + "; the audio server stopped";
            return;
        }
        if (seen) return;
    }
    if (saysServerStopped(reason)) serverLost_ = reason;
}

void EngineExecutor::stopHost() {
    if (!process_.started()) return;
    if (process_.running()) {
        // A quit that could not be written is no reason to wait: the group is ended at once.
        const bool asked = writeWholeFile(runFolder_ / "request.txt", "quit=1\n").empty();
        const auto quitWait = std::chrono::milliseconds(static_cast<std::int64_t>(timings_.quitWaitSeconds * 1000));
        if (!asked || !process_.waitFor(quitWait)) {
            process_.killGroup();
            process_.waitFor(std::chrono::milliseconds(static_cast<std::int64_t>(timings_.killWaitSeconds * 1000)));
        }
    }
    // Whatever the host left running in its group goes with it.
    process_.killGroup();
    process_.reset();
    restorePeriodAfterHost();
}

void EngineExecutor::notePeriodBeforeHost(const RunConfig& config) {
    const TestPlan& plan = config.plan;
    if (jackPeriod_ != 0 || !usesJack()) return;
    const platform::JackOpenResult probe = platform::JackClient::open("SonnariusPerfTest");
    if (!probe.client) return;
    jackPeriod_ = probe.client->bufferSize();
    // Kept in the work folder: a launcher killed outright cannot put the period back itself, and
    // the next start, which removes the folder, then does (server_period.h).
    ServerPeriodRecord record{platform::JackClient::serverName(), jackPeriod_, {plan.frames, plan.doubledFrames}};
    if (const std::string error = writeServerPeriodRecord(settings_.workFolder, record); !error.empty() && config.notice)
        config.notice("the JACK server's period is not recorded: " + error);
}

void EngineExecutor::restorePeriodAfterHost() {
    if (jackPeriod_ == 0) return;
    const platform::JackOpenResult probe = platform::JackClient::open("SonnariusPerfTest");
    if (probe.client && probe.client->bufferSize() != jackPeriod_) probe.client->setBufferSize(jackPeriod_);
}

void EngineExecutor::cleanup(const RunConfig& config) {
    stopHost();
    std::error_code ec;
    if (settings_.givenContainer.empty()) fs::remove(config.containerPath, ec);
    // What could not be removed is said: a drive would otherwise fill up with test data unseen.
    if (const std::error_code left =
            settings_.workFolder.empty() ? std::error_code() : removeWorkFolder(settings_.workFolder);
        left && config.notice)
        config.notice("the work folder " + settings_.workFolder + " could not be removed: " + left.message());
    workFolderLock_.release();  // only once the folder is gone, so no other start takes it meanwhile
    driveLock_.release();       // the drive is free for the next test once this one's files are gone
    serverClaim_.reset();  // the server is free for the next test
}

void EngineExecutor::holdServerClaim(std::unique_ptr<platform::JackClient> claim) { serverClaim_ = std::move(claim); }

namespace {

// A client of the JACK server under the claim's exact name, which no second client can take while
// this one lives. A server that cannot be reached claims nothing: the host's start says why.
std::unique_ptr<platform::JackClient> claimJackServer(std::string& error) {
    platform::JackClaim claim = platform::JackClient::claim(kServerClaimName);
    if (claim.taken) {
        error = std::string(kServerTakenRefusal) + " '" + platform::JackClient::serverName() + "' (" +
                (claim.holder > 0 ? "process " + std::to_string(claim.holder) : std::string("its process is not known")) +
                "): two tests on one server set its period for each other and spoil each other's figures; "
                "start this test once that one has ended";
    }
    return std::move(claim.client);
}

}  // namespace

std::unique_ptr<EngineExecutor> createEngineExecutor(pack::DataPackStore& store, const EmbeddedArtifacts& artifacts,
                                                     const fs::path& driveRoot, bool testsWrite,
                                                     const AudioDevice* device,
                                                     std::int32_t latencyMs, std::string& containerPath,
                                                     std::string& error, EngineTimings timings,
                                                     std::int32_t holdRanksPerManual, Clock* clock) {
    if (!store.ensure(error)) return nullptr;
    EngineSettings settings;
    if (device != nullptr) applyAudioDevice(settings, *device);
    std::unique_ptr<platform::JackClient> claim;
    if (settings.api == "asio" && settings.asioDriver == kJackDriverName) {
        std::string refused;
        claim = claimJackServer(refused);
        if (!refused.empty()) {
            error = refused;
            return nullptr;
        }
    }
    // A folder of our own, private, that nothing else uses: only it is removed at the end (or, when
    // this launcher is killed, by a later start that finds its mark without its process).
    // The host runs in the work folder: a folder named relative to this process's would name the
    // player's path relative to that one.
    std::error_code absoluteError;
    fs::path root = fs::absolute(driveRoot, absoluteError);
    if (absoluteError) root = driveRoot;
    if (!planSafePath((root / kWorkFolderPrefix).string())) {
        error = "the test folder " + shownName(driveRoot) + " holds a control character";
        return nullptr;
    }
    settings.latencyMs = latencyMs;
    settings.holdRanksPerManual = holdRanksPerManual;
    // The player and the piece are written when first needed; that they are there at all is known
    // now, before anything is made.
    for (const pack::PackResource* resource : {&artifacts.host, &artifacts.piece}) {
        if (!*resource || !(*resource)()) {
            error = "resource missing";
            return nullptr;
        }
    }
    platform::FileLock lock;
    if (!testsWrite) {
        // No test will run: nothing goes onto the user's drive, not even an empty work folder.
        auto executor = std::make_unique<EngineExecutor>(store.pack(), std::move(settings), timings, clock);
        executor->holdServerClaim(std::move(claim));
        return executor;
    }
    const fs::path work = makeWorkFolder(root, lock, error);
    if (work.empty()) return nullptr;
    settings.workFolder = work.string();
    nameArtifacts(settings);
    containerPath = (fs::path(settings.workFolder) / pack::kTestContainerName).string();
    auto executor = std::make_unique<EngineExecutor>(store.pack(), std::move(settings), timings, clock);
    executor->holdServerClaim(std::move(claim));
    executor->holdWorkFolderLock(std::move(lock));
    executor->holdArtifacts(artifacts);
    return executor;
}

}  // namespace sonnarius::procedure
