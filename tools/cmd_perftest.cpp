#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <iostream>
#include <optional>
#include <span>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "common/number_text.h"
#include "common/shown_name.h"
#include "launcher/pack/data_pack.h"
#include "launcher/procedure/audio_baseline.h"
#include "launcher/procedure/embedded_artifacts.h"
#include "launcher/procedure/engine_executor.h"
#include "launcher/procedure/evaluation.h"
#include "launcher/procedure/procedure.h"
#include "launcher/procedure/progress_pace.h"
#include "launcher/procedure/quick_limits.h"
#include "launcher/procedure/sim_executor.h"
#include "launcher/procedure/test_numbering.h"
#include "launcher/procedure/test_plan.h"
#include "launcher/procedure/stopped_tests.h"
#include "launcher/texts/reason_texts.h"
#include "launcher/texts/result_texts.h"
#include "launcher/texts/text_format.h"
#include "launcher/texts/timing_texts.h"
#include "launcher/texts/ui_texts.h"
#include "player/midifile/midi_file.h"
#include "platform/cpu_topology.h"
#include "platform/ending_at_once.h"
#include "platform/jack_client.h"
#include "platform/output_target.h"
#include "platform/ready_output.h"
#include "platform/regular_file.h"
#include "tools/command_ending.h"
#include "tools/build_tree.h"
#include "tools/command_registry.h"
#include "tools/packgen/generated_pack.h"

// sntool perftest-plan, perftest-scaling, perftest-run and perftest-engine: the launcher's test plan,
// its worker scaling fit, and a whole test procedure over the simulation or with the real player as
// the load-test host, on the libraries the launcher uses.

namespace {

namespace tool = sonnarius::tool;
namespace procedure = sonnarius::procedure;
namespace texts = sonnarius::texts;

double numberValue(tool::Args& args, const std::string& flag, double fallback, double lo, double hi) {
    std::string text;
    if (!tool::takeOption(args, flag, text)) return fallback;
    double value = 0.0;
    if (!tool::parseWholeNumber(text, value) || !std::isfinite(value) || value < lo || value > hi)
        throw tool::UsageError{flag + " needs a number from " + sonnarius::formatGeneral(lo, 6) + " to " +
                               sonnarius::formatGeneral(hi, 6) + ", not '" + text + "'"};
    return value;
}

template <class T>
std::optional<T> wholeOption(tool::Args& args, const std::string& flag, T lo, T hi) {
    std::string text;
    if (!tool::takeOption(args, flag, text)) return std::nullopt;
    T value{};
    if (!tool::parseWholeNumber(text, value) || value < lo || value > hi)
        throw tool::UsageError{flag + " needs a whole number from " + std::to_string(lo) + " to " + std::to_string(hi) +
                               ", not '" + text + "'"};
    return value;
}

std::int32_t languageOption(tool::Args& args) {
    std::string text;
    if (!tool::takeOption(args, "--lang", text)) return texts::kEnglish;
    if (text == "de") return texts::kGerman;
    if (text == "en") return texts::kEnglish;
    throw tool::UsageError{"--lang needs de or en, not '" + text + "'"};
}

// The machine figures a run is planned for (the launcher's probe gives them; here the command line).
procedure::SystemInfo systemOptions(tool::Args& args, const procedure::SystemInfo& defaults) {
    procedure::SystemInfo system = defaults;
    if (auto v = wholeOption<std::uint32_t>(args, "--physical", 0, 4096)) system.coresPhysical = *v;
    if (auto v = wholeOption<std::uint32_t>(args, "--logical", 0, 4096)) system.coresLogical = *v;
    // Every core runs at least one logical processor: more cores than that is no machine, and
    // would plan a voice pool and worker counts for one.
    if (system.coresLogical != 0 && system.coresPhysical > system.coresLogical)
        throw tool::UsageError{"--physical " + std::to_string(system.coresPhysical) + " is more than the " +
                               std::to_string(system.coresLogical) +
                               " logical processors (--logical): a core runs at least one"};
    const double ramTotal = numberValue(args, "--ram-total", -1.0, 0.0, 1e6);
    if (ramTotal >= 0.0) system.ramTotalGb = ramTotal;
    const double ramFree = numberValue(args, "--ram-free", -1.0, 0.0, 1e6);
    if (ramFree >= 0.0) system.ramFreeGb = ramFree;
    // GiB, to the byte as the launcher's probe gives them: "2.8" is the drive that once filled up.
    if (const double diskFree = numberValue(args, "--disk-free", -1.0, 0.0, 1e9); diskFree >= 0.0) {
        system.diskFreeBytes = static_cast<std::uint64_t>(diskFree * 1073741824.0);
        system.diskFreeGb = *system.diskFreeBytes >> 30;
    }
    std::string text;
    if (tool::takeOption(args, "--drive", text)) system.testDrive = text;
    if (tool::takeOption(args, "--disk-bus", text)) system.diskBus = text;
    if (tool::takeOption(args, "--disk-type", text)) {
        if (text != "SSD" && text != "HDD" && !text.empty())
            throw tool::UsageError{"--disk-type needs SSD or HDD, not '" + text + "'"};
        system.diskType = text;
    }
    return system;
}

std::string onOff(bool on) { return on ? "on" : "off"; }

std::string workerList(const std::vector<std::uint32_t>& counts) {
    std::string out;
    for (const std::uint32_t c : counts) {
        if (!out.empty()) out += ' ';
        out += std::to_string(c);
    }
    return out;
}

std::string planText(const procedure::TestPlan& plan) {
    std::ostringstream out;
    out << "workers=" << workerList(plan.workerCounts) << "\n"
        << "frames=" << plan.frames << "\n"
        << "doubled_frames=" << plan.doubledFrames << "\n"
        << "pool_slots=" << plan.poolSlots << "\n"
        << "test_data_gb=" << sonnarius::formatFixed(plan.testDataGb, 2) << "\n"
        << "stage_seconds=" << sonnarius::formatGeneral(plan.stageSeconds, 6) << "\n"
        << "engine_tests=" << onOff(plan.engineTests) << "\n"
        << "engine_skip_reason=" << plan.engineSkipReason << "\n"
        << "streaming_tests=" << onOff(plan.streamingTests) << "\n"
        << "streaming_skip_reason=" << plan.streamingSkipReason << "\n";
    return out.str();
}

int runPlan(const tool::Args& given) {
    tool::Args args = given;
    const procedure::SystemInfo system = systemOptions(args, {});
    const std::int32_t language = languageOption(args);
    const bool noDevice = tool::takeSwitch(args, "--no-device");
    tool::rejectUnknownOptions(args);
    if (!args.empty()) throw tool::UsageError{"unexpected argument " + args.front()};
    std::cout << planText(procedure::planTests(system, language, !noDevice, procedure::PlanLimits{}));
    return 0;
}

int runScaling(const tool::Args& given) {
    tool::Args args = given;
    // A fit for no workers predicts nothing: "at most --planned" workers means one or more.
    const auto planned = wholeOption<std::uint32_t>(args, "--planned", 1, 4096);
    tool::rejectUnknownOptions(args);
    if (args.empty()) throw tool::UsageError{"at least one WORKERS:VALUE pair expected"};
    std::vector<std::pair<std::uint32_t, double>> pairs;
    std::uint32_t most = 0;
    for (const std::string& arg : args) {
        const auto colon = arg.find(':');
        std::uint32_t workers = 0;
        double value = 0.0;
        if (colon == std::string::npos || !tool::parseWholeNumber(arg.substr(0, colon), workers) || workers == 0 ||
            !tool::parseWholeNumber(arg.substr(colon + 1), value) || !std::isfinite(value) || value <= 0.0)
            throw tool::UsageError{"'" + arg + "' is not WORKERS:VALUE (workers above 0, a positive value)"};
        pairs.emplace_back(workers, value);
        most = std::max(most, workers);
    }
    const std::uint32_t plannedWorkers = planned.value_or(most);
    const procedure::ScalingFit fit = procedure::scalingFit(pairs, plannedWorkers);
    std::cout << "valid=" << (fit.valid ? 1 : 0) << "\n"
              << "serial_fraction=" << sonnarius::formatFixed(fit.serialFraction, 4) << "\n"
              << "single_worker_value=" << sonnarius::formatFixed(fit.singleWorkerValue, 1) << "\n"
              << "knee_workers=" << fit.kneeWorkers << "\n";
    if (fit.valid) {
        for (std::uint32_t w = 1; w <= std::max(most, plannedWorkers); ++w)
            std::cout << "predicted_" << w << "=" << sonnarius::formatFixed(procedure::scalingValue(fit, w), 1) << "\n";
    }
    return 0;
}

// --- perftest-run ---

// The folder a test makes its work folder in (--work-folder): there, a folder, and taking a new
// entry, as the test's write there will need; refused by name before anything runs.
void refuseWorkFolder(const std::string& workFolder) {
    if (const std::string why =
            sonnarius::platform::outputRefusal(workFolder, {sonnarius::platform::OutputWay::filesInFolder});
        !why.empty())
        throw std::runtime_error("--work-folder " + shownName(workFolder) + ": " + why);
}

// The work folders and the drive lock a killed launcher or command left in `root` go first, each
// said, and the JACK server's period its test had changed is put back.
void removeLeftWorkFolders(const std::filesystem::path& root) {
    for (const std::string& line : procedure::cleanUpStoppedTests(root)) std::cerr << line << "\n";
}

procedure::SystemInfo defaultSimSystem() {
    procedure::SystemInfo system;
    system.cpuName = "simulated processor";
    system.coresPhysical = 4;
    system.coresLogical = 8;
    system.ramTotalGb = 16.0;
    system.ramFreeGb = 12.0;
    system.diskFreeGb = 100;
    system.diskBus = "NVMe";
    system.diskType = "SSD";
    system.testDrive = "/";
    return system;
}

std::string durationText(double seconds, std::int32_t language) { return texts::formatDuration(seconds, 1, language); }

// One progress line as the running page words it: the test's place, the share done, the time left
// and what runs now.
std::string progressLine(const procedure::EngineProgress& p, const procedure::TestPlan& plan, std::uint32_t logical,
                         std::int32_t language) {
    // The running page's headline, by the same function.
    std::string line = procedure::runningTestText(p, plan, logical, language);
    // Nothing is written yet while the drive is another test's: the wait is the whole line.
    if (p.stage == procedure::kStageWaitingForDrive) return line;
    const int percent = static_cast<int>(std::clamp(std::floor(p.fraction * 100.0), 0.0, 100.0));
    line += "  " + texts::formatText(texts::tr(language, texts::kPercentDone), {std::to_string(percent)});
    if (p.stage != procedure::kStageFinished) line += "  " + durationText(p.remainingSeconds, language) + " left";
    if (p.baselineRun) line += "  audio baseline (nothing playing)";
    if (!p.mode.empty()) {
        line += "  " + p.mode + "/" + p.quality;
        if (p.workers != 0) line += " workers=" + std::to_string(p.workers) + " frames=" + std::to_string(p.frames);
        if (p.runCount != 0) line += " run " + std::to_string(p.runIndex) + "/" + std::to_string(p.runCount);
        if (p.speed > 0.0) line += " speed=" + sonnarius::formatFixed(p.speed, 2);
        if (p.rankCopies > 1) line += " ranks x" + std::to_string(p.rankCopies);
        if (p.lastVoices > 0.0)
            line += " last=" + sonnarius::formatFixed(p.lastVoices, 0) + " voices, load " +
                    sonnarius::formatFixed(p.lastMeanLoad, 3);
        // Which failure was the machine's and which the engine's: the run's own reason.
        if (!p.lastFailure.empty()) line += " failed: " + p.lastFailure;
    }
    if (const std::string note = procedure::baselineProgressNote(p.baseline, language); !note.empty())
        line += "  " + note;
    return line;
}

std::string statusText(const procedure::NumberedResult& row, std::uint32_t poolSlots,
                       const procedure::RunExecutor& executor, std::int32_t language) {
    // A status the report does not word reads as skipped.
    const std::int32_t status = row.status >= procedure::kStatusMeasured && row.status <= procedure::kStatusCancelled
                                    ? row.status
                                    : procedure::kStatusSkipped;
    std::string text(row.limitedAtIdle ? texts::timingText(language, texts::TimingText::limitedAtIdle)
                                       : texts::statusText(language, status, row.measured, executor.generates(row.test)));
    if (row.status == procedure::kStatusMeasured && row.value)
        text += texts::figureNotes(language,
                                   {row.lowerBound, row.fastestLoad, row.rankCopies, row.poolCapped, poolSlots});
    if (row.status != procedure::kStatusMeasured && !row.reason.empty())
        text += ": " + texts::localizeReason(row.reason, language);
    return text;
}

std::array<procedure::NumberedResult, procedure::kTestCount> numberedRows(const procedure::EngineResult& result,
                                                                          const procedure::RunConfig& config) {
    return procedure::numberResults(result, result.cancelled, config.plan.doubledFrames,
                                    procedure::numberingReference(config.system.coresLogical, config.plan.workerCounts),
                                    config.language, config.plan.workerCounts);
}

std::string resultsText(const procedure::EngineResult& result, const procedure::RunConfig& config,
                        const procedure::RunExecutor& executor) {
    const std::int32_t language = config.language;
    const auto rows = numberedRows(result, config);
    std::ostringstream out;
    for (const procedure::NumberedResult& row : rows) {
        // Columns counted in characters, not bytes: a German name with umlauts lines up too.
        const std::string name = texts::padRight(
            texts::formatText(texts::tr(language, 21), {std::to_string(row.test)}), 9);
        const std::string label = texts::padRight(std::string(texts::testName(language, row.test)) + " ", 37);
        std::string value;
        if (row.value) {
            const int decimals = row.test == 1 || row.test == 3 ? 1 : 0;
            value = texts::formatNumber(*row.value, decimals, language);
            if (row.lowerBound)
                value = texts::formatText(texts::resultText(language, texts::ResultText::atLeastValue), {value});
            value += " " + std::string(texts::testUnit(language, row.test));
        } else if (row.test != 10) {
            value = "-";
        }
        value = texts::padRight(value + " ", 24);
        out << name << " " << label << value << statusText(row, config.plan.poolSlots, executor, language);
        if (row.runs != 0)
            out << " ("
                << (row.runs == 1 ? std::string(texts::resultText(language, texts::ResultText::oneRun))
                                  : texts::formatText(texts::resultText(language, texts::ResultText::manyRuns),
                                                      {std::to_string(row.runs)}))
                << ")";
        out << "\n";
    }
    // No recommendation rests on a test that measured nothing: test 10 says why.
    if (rows[9].status != procedure::kStatusMeasured) {
        out << "recommended: none (" << statusText(rows[9], config.plan.poolSlots, executor, language) << ")\n";
    } else {
        out << "recommended: workers=" << result.recWorkers << " frames=" << result.recFrames
            << " value=" << sonnarius::formatFixed(result.recValue, 0)
            << " voices=" << sonnarius::formatFixed(result.recVoices, 0)
            << " lower_bound=" << (result.recLowerBound ? 1 : 0) << " pool_capped=" << (result.recPoolCapped ? 1 : 0)
            << " us_per_voice=" << sonnarius::formatFixed(result.usPerVoice, 3)
            << " serial_fraction=" << sonnarius::formatFixed(result.recSerialFraction, 3) << " pin=" << result.pinMode
            << " small_system=" << (result.smallSystem ? 1 : 0) << " manuals_used=" << result.manualsUsed << "\n";
    }
    if (const std::string incomplete = procedure::incompleteTestsText(rows, language); !incomplete.empty())
        out << texts::formatText(texts::resultText(language, texts::ResultText::reportIncomplete), {incomplete})
            << "\n";
    if (!result.disk.error.empty()) out << "disk_error=" << result.disk.error << "\n";
    const procedure::AudioBaseline& b = result.baseline;
    if (b.measured) {
        out << "audio baseline: frames=" << b.frames << " seconds=" << sonnarius::formatFixed(b.seconds, 1)
            << " callbacks=" << b.callbacks << " periods=" << b.periods << " dropouts=" << b.dropouts
            << " dropouts_per_minute=" << sonnarius::formatFixed(procedure::idleDropoutsPerMinute(b), 2)
            << " over_budget=" << b.overBudget << " peak_permille=" << sonnarius::formatFixed(b.peakPermille, 1)
            << " stalled=" << (procedure::baselineStalled(b) ? 1 : 0)
            << " cut_short=" << (procedure::baselineCutShort(b) ? 1 : 0)
            << " limits=" << (procedure::baselineLimits(b) ? 1 : 0) << " reason=" << b.reason << "\n";
    } else if (!b.reason.empty()) {
        // A host lost in the idle run: why, as the report says it.
        out << "audio baseline: " << procedure::baselineReportValue(b, language) << "\n";
    }
    return out.str();
}

// The quick run's organ: one rank per manual, one perspective, short recordings. The player loads
// it in seconds, and its manuals still have the complete ranks the held-keys test needs.
std::vector<std::uint8_t> quickPack() {
    sonnarius::packgen::GeneratedPackOptions o;
    o.organ.ranksPerManual = 1;
    o.organ.perspectives = 1;
    o.organ.lowMainSeconds = 1.0;
    o.organ.highMainSeconds = 0.6;
    o.organ.lowReleaseSeconds = 0.8;
    o.organ.highReleaseSeconds = 0.6;
    o.mainWaveSeconds = 0.5;
    o.releaseLengths = {0.6, 0.7};
    return sonnarius::pack::compressDataPackBody(
        sonnarius::pack::serializeDataPackBody(sonnarius::packgen::makeGeneratedPack(o)), 20);
}

// Runs the procedure on a test thread (Ctrl-C, SIGTERM and every other ending signal cancel it as the
// window's Cancel does: the player is stopped and the test's files removed), with progress on
// standard error, then prints the plan and the numbered results. Standard output holds only what
// the executor decides, so two simulated runs print the same. sntool's main blocked the signals
// before any thread started (the JACK library's among them), so no thread takes their default action.
int runAndReport(procedure::RunExecutor& executor, const procedure::RunConfig& given,
                 const procedure::ProcedureSettings& settings, bool quiet, const std::string& lastLines) {
    tool::CommandEnding& signals = tool::commandEnding();
    const std::int32_t language = given.language;
    // The numbered results are kept ready from the start and as each test ends, so that an ending
    // at once (a second signal) still prints what the test finished, the tests it did not reach
    // marked as not run for it.
    const auto resultsOutput = [&executor, &given](const procedure::EngineResult& result) {
        return "engine=" + executor.engineVersion() +
               " time_scale=" + sonnarius::formatGeneral(executor.timeScale(), 4) + "\n" +
               "plan: workers=" + workerList(given.plan.workerCounts) +
               " data_gb=" + sonnarius::formatFixed(given.plan.testDataGb, 2) +
               " pool_slots=" + std::to_string(given.plan.poolSlots) +
               " engine_tests=" + onOff(given.plan.engineTests) +
               " streaming_tests=" + onOff(given.plan.streamingTests) + "\n" + resultsText(result, given, executor);
    };
    sonnarius::platform::ReadyOutput ready("the numbered results on standard output");
    const auto offer = [&ready, &resultsOutput, &lastLines](procedure::EngineResult soFar) {
        soFar.cancelled = false;
        if (soFar.stoppedReason.empty()) soFar.stoppedReason = sonnarius::platform::kEndedAtOnceReason;
        ready.offer({{{}, resultsOutput(soFar) + lastLines}},
                    "the numbered results of what the test had finished were written to standard output as the "
                    "process ended");
    };
    offer({});
    procedure::RunConfig config = given;
    config.finishedSoFar = offer;
    procedure::CancelFlag cancel{false};
    std::atomic<bool> finished{false};
    const auto started = std::chrono::steady_clock::now();
    procedure::ProgressPace pace;
    const procedure::ProgressCallback onProgress = [&](const procedure::EngineProgress& p) {
        // The last line waits for the result: a test that failed is not "complete".
        if (quiet || p.stage == procedure::kStageFinished) return;
        const std::string line = progressLine(p, config.plan, config.system.coresLogical, language);
        const double now = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
        if (!pace.due(p, std::string_view(line).substr(0, line.find("  ")), now)) return;
        std::cerr << (line + "\n");
    };
    procedure::EngineResult result;
    std::thread testThread([&] {
        result = procedure::runProcedure(executor, config, onProgress, cancel, settings);
        finished = true;
    });
    int signal = 0;
    while (!finished.load()) {
        if (const int sig = signals.wait(std::chrono::milliseconds(100)); sig != 0 && signal == 0) {
            signal = sig;
            // One write for the whole line: the progress thread writes its own lines meanwhile.
            std::cerr << ("signal " + std::to_string(sig) + " (" + ::strsignal(sig) + "): cancelling the test\n");
            cancel = true;
        }
    }
    testThread.join();
    const double wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();

    // Test data that could not be written fails the disk tests with its reason and writes nothing;
    // a stage marker of no workers that failed is an engine that did not start.
    const bool unwritten = !result.disk.error.empty() && result.disk.writeMBps <= 0.0 &&
                           result.disk.readSmall.perSecond.empty();
    const procedure::StageRun* unstarted = nullptr;
    for (const procedure::StageRun& stage : result.stages)
        if (stage.workers == 0 && stage.status == procedure::kStatusFailed && unstarted == nullptr) unstarted = &stage;
    const std::string incomplete = procedure::incompleteTestsText(numberedRows(result, config), language);
    const bool failed = unstarted != nullptr || !result.disk.error.empty() || !incomplete.empty();
    if (!quiet && !failed && !result.cancelled && !cancel.load()) {
        procedure::EngineProgress done;
        done.stage = procedure::kStageFinished;
        done.fraction = 1.0;
        std::cerr << progressLine(done, config.plan, config.system.coresLogical, language) << "\n";
    }
    if (!quiet) std::cerr << "finished in " << sonnarius::formatFixed(wall, 2) << " s\n";
    // Printed whole before an ending at once could print the copy kept ready.
    ready.finish([&] { std::cout << resultsOutput(result) << std::flush; });
    if (result.cancelled || cancel.load()) {
        // The signal was said as the cancel began.
        if (signal != 0) signals.markSaid();
        std::cerr << "the test was cancelled\n";
        return 1;
    }
    if (!incomplete.empty()) std::cerr << "the test is incomplete: " << incomplete << "\n";
    if (unwritten) {
        std::cerr << "the test failed: its test data could not be written: " << result.disk.error << "\n";
        return 1;
    }
    if (unstarted != nullptr) {
        std::cerr << "the test failed: the " << unstarted->mode << " engine could not be started: " << unstarted->reason
                  << "\n";
        return 1;
    }
    if (!result.disk.error.empty()) {
        std::cerr << "the test failed: the disk tests failed: " << result.disk.error << "\n";
        return 1;
    }
    return incomplete.empty() ? 0 : 1;
}

int runSimulation(const tool::Args& given) {
    tool::Args args = given;
    const procedure::SystemInfo system = systemOptions(args, defaultSimSystem());
    const std::int32_t language = languageOption(args);
    const double simSeconds = numberValue(args, "--sim-seconds", 60.0, 1.0, 1e7);
    const bool realDisk = tool::takeSwitch(args, "--real-disk");
    const double realDiskGb = numberValue(args, "--real-disk-gb", 2.0, 0.25, 64.0);
    std::string workFolder;
    const bool haveFolder = tool::takeOption(args, "--work-folder", workFolder);
    const bool quiet = tool::takeSwitch(args, "--quiet");
    tool::rejectUnknownOptions(args);
    if (!args.empty()) throw tool::UsageError{"unexpected argument " + args.front()};
    if (realDisk && !haveFolder) throw tool::UsageError{"--real-disk needs --work-folder DIR for the test file"};
    // The test file is written once the simulated tests before the disk's have run: a folder that
    // could not take it is refused now.
    if (realDisk) refuseWorkFolder(workFolder);
    else if (haveFolder && !std::filesystem::is_directory(workFolder))
        throw std::runtime_error("work folder " + workFolder + " is not a folder");
    if (realDisk) removeLeftWorkFolders(workFolder);

    procedure::RunConfig config;
    config.containerPath =
        ((haveFolder ? std::filesystem::path(workFolder) : std::filesystem::path(".")) / "SonnariusPerfTest.snorg")
            .string();
    config.plan = procedure::planTests(system, language, true, procedure::PlanLimits{});
    config.system = system;
    config.language = language;
    // What the executor meets beside the result (a drive it cannot guard), as perftest-engine says it.
    config.notice = [](const std::string& line) { std::cerr << ("SonnariusPerfTest: " + line + "\n"); };
    auto executor = procedure::makeSimExecutor(system, simSeconds, realDisk, realDiskGb);
    return runAndReport(*executor, config, procedure::ProcedureSettings{}, quiet, {});
}

// The largest player program --host takes, read whole: a sanitizer build's is some hundred MiB.
constexpr std::uint64_t kMaxHostProgramBytes = std::uint64_t{2} << 30;

// The bytes of a file given on the command line, as a resource of the executor: a regular file of
// at most `limit` bytes, never waited on.
sonnarius::pack::PackResource fileResource(const std::string& flag, const std::string& path, std::uint64_t limit,
                                           std::vector<std::uint8_t>& bytes) {
    std::string text;
    const auto result = sonnarius::platform::readRegularFile(path, static_cast<std::size_t>(limit), text);
    if (result != sonnarius::platform::RegularFileRead::ok) {
        const int error = errno;
        const std::string why = sonnarius::platform::readRefusalText(result, path, limit, error);
        throw std::runtime_error(flag + " " + shownName(path) + ": " +
                                 (result == sonnarius::platform::RegularFileRead::cannotOpen ? "cannot be read (" + why + ")"
                                                                                            : why));
    }
    bytes.assign(text.begin(), text.end());
    if (bytes.empty()) throw std::runtime_error(flag + " " + shownName(path) + ": the file is empty");
    return [&bytes] { return std::optional<std::span<const std::uint8_t>>(bytes); };
}

int runEngine(const tool::Args& given) {
    tool::Args args = given;
    procedure::SystemInfo system = systemOptions(args, defaultSimSystem());
    // The players it starts run on the processors this command may use, as the launcher's do.
    system.coresUsable = sonnarius::platform::usableProcessorCount();
    const std::int32_t language = languageOption(args);
    std::string host, piece = sonnarius::build_tree::perftestMidi,
                packFile = sonnarius::build_tree::perftestPack, workFolder;
    std::string server;
    const bool haveHost = tool::takeOption(args, "--host", host);
    tool::takeOption(args, "--piece", piece);
    const bool havePack = tool::takeOption(args, "--pack", packFile);
    const bool haveFolder = tool::takeOption(args, "--work-folder", workFolder);
    const bool haveServer = tool::takeOption(args, "--jack", server);
    const bool quick = tool::takeSwitch(args, "--quick");
    const bool quiet = tool::takeSwitch(args, "--quiet");
    tool::rejectUnknownOptions(args);
    if (!args.empty()) throw tool::UsageError{"unexpected argument " + args.front()};
    if (!haveHost) throw tool::UsageError{"perftest-engine needs --host PROGRAM (the player)"};
    if (!haveFolder) throw tool::UsageError{"perftest-engine needs --work-folder DIR on the drive to test"};
    if (haveServer && server.empty()) throw tool::UsageError{"--jack needs the JACK server's name"};
    if (haveServer) {
        // The probe below, the server claim and every player started (each inherits this
        // environment) reach the server JACK_DEFAULT_SERVER names; no JACK client or other thread
        // exists yet.
        ::setenv("JACK_DEFAULT_SERVER", server.c_str(), 1);
    }
    const std::string serverName = sonnarius::platform::JackClient::serverName();
    refuseWorkFolder(workFolder);

    std::vector<std::uint8_t> hostBytes, pieceBytes, packBytes;
    procedure::EmbeddedArtifacts artifacts;
    artifacts.host = fileResource("--host", host, kMaxHostProgramBytes, hostBytes);
    artifacts.piece = fileResource("--piece", piece, sonnarius::midifile::kMaxMidiFileBytes, pieceBytes);
    // Read as the player will read it: a piece it would refuse fails here, not after the test organ
    // was built for it.
    try {
        (void)sonnarius::midifile::parseMidiScore(pieceBytes, shownName(piece));
    } catch (const sonnarius::midifile::MidiFileError& e) {
        throw std::runtime_error(std::string("--piece ") + e.what());
    }
    if (quick && !havePack) {
        packBytes = quickPack();
        artifacts.pack = [&packBytes] { return std::optional<std::span<const std::uint8_t>>(packBytes); };
    } else {
        artifacts.pack = fileResource("--pack", packFile, sonnarius::pack::kMaxPackFileBytes, packBytes);
    }
    sonnarius::pack::DataPackStore store(artifacts.pack, quick && !havePack ? std::string("the quick test's data pack")
                                                                            : "data pack " + packFile);
    // After the files it names are read: one that lies in a folder a killed test left keeps that
    // folder. Before the server's period is asked for, which the sweep may put back.
    removeLeftWorkFolders(workFolder);

    const procedure::RunLimits limits = quick ? procedure::quickRunLimits() : procedure::standardRunLimits();
    procedure::RunConfig config;
    config.plan = procedure::planTests(system, language, true, limits.plan);
    // The player plays at the server's period, as the launcher's driver buffer; the doubled-buffer
    // test asks for twice that.
    {
        // Closed at once: a client held open while the server goes away (it may, mid-test) crashes
        // the library when it is closed afterwards.
        const auto probe = sonnarius::platform::JackClient::open("sntool-perftest");
        if (!probe.client)
            throw std::runtime_error("no JACK server \"" + serverName + "\" to test with: " + probe.error);
        config.plan.frames = probe.client->bufferSize();
    }
    config.plan.doubledFrames = 2 * config.plan.frames;
    config.system = system;
    config.language = language;
    // As the launcher lists a JACK server: the player's JACK output, named by the server.
    config.deviceLine = "JACK: " + serverName;
    // What the executor meets beside the result, on standard error as the command's other lines.
    config.notice = [](const std::string& line) { std::cerr << ("SonnariusPerfTest: " + line + "\n"); };
    procedure::AudioDevice device;
    device.api = procedure::kApiDriver;
    device.id = "JACK";
    device.name = serverName;
    std::string error;
    auto executor =
        procedure::createEngineExecutor(store, artifacts, workFolder, procedure::planWrites(config.plan), &device, 20,
                                        config.containerPath, error, limits.timings, limits.holdRanksPerManual);
    if (!executor) throw std::runtime_error("cannot prepare the engine in " + workFolder + ": " + error);
    const std::string folder = executor->settings().workFolder;
    if (folder.empty()) {
        // No test fits: nothing was made on the drive, and nothing is left to remove.
        if (!quiet) std::cerr << "no work folder made in " << shownName(workFolder) << ": no planned test writes\n";
        const int code = runAndReport(*executor, config, limits.procedure, quiet, "work_folder_removed=1\n");
        std::cout << "work_folder_removed=1\n";
        return code;
    }
    if (!quiet) std::cerr << "work folder " << folder << "\n";
    // An ending at once leaves the work folder (the next start removes it): its results say so.
    const int code = runAndReport(*executor, config, limits.procedure, quiet, "work_folder_removed=0\n");
    if (!executor->lastError().empty()) std::cerr << "last engine error: " << executor->lastError() << "\n";
    executor.reset();
    const bool removed = !std::filesystem::exists(folder);
    if (!quiet || !removed) std::cerr << "work folder " << folder << (removed ? " removed" : " left behind") << "\n";
    std::cout << "work_folder_removed=" << (removed ? 1 : 0) << "\n";
    return removed ? code : 1;
}

const std::string kSystemOptions =
    "  --physical N       physical processor cores, 0 to 4096 (0: not known)\n"
    "  --logical N        logical processors, 0 to 4096 (0: not known)\n"
    "  --ram-total GB     installed memory, 0 to 1e6 (unknown when absent)\n"
    "  --ram-free GB      free memory, 0 to 1e6 (unknown when absent)\n"
    "  --disk-free GB     free space on the test drive in GiB, 0 to 1e9 (unknown when absent)\n"
    "  --drive NAME       the test drive as the skip reasons name it\n"
    "  --disk-bus BUS     e.g. NVMe, SATA (the simulation reads faster on NVMe)\n"
    "  --disk-type TYPE   SSD or HDD\n"
    "  --lang de|en       language of the texts (default en)\n";

const tool::Registration planCommand{
    "perftest-plan",
    "perftest-plan [--physical N] [--logical N] [--ram-total GB] [--ram-free GB] [--disk-free GB] [--drive NAME] "
    "[--lang de|en] [--no-device]",
    runPlan, "the load test's plan for given machine figures: workers, pool, data size, tests on or off",
    "Prints key=value lines: the worker counts of the engine series, the buffers, the voice pool, the\n"
    "test data size (GiB, two decimals), the stage length, and whether the engine tests and the streaming\n"
    "test run, with the reason (in the chosen language) when not.\n\n" +
        kSystemOptions + "  --no-device        plan as without an audio device\n"};

const tool::Registration scalingCommand{
    "perftest-scaling", "perftest-scaling WORKERS:VALUE... [--planned N]", runScaling,
    "the worker scaling fit of polyphony values: serial fraction, single-worker value, knee",
    "Fits value(w) = single / (s + (1 - s) / w) to the pairs and prints valid, serial_fraction,\n"
    "single_worker_value, knee_workers (the fewest workers reaching 95 % of the value at the most\n"
    "workers tested, at most --planned, 1 to 4096, default the highest given) and the predicted value\n"
    "per worker count.\n"};

const tool::Registration runCommand{
    "perftest-run",
    "perftest-run [machine options] [--sim-seconds S] [--real-disk --work-folder DIR [--real-disk-gb GB]] [--quiet]",
    runSimulation, "a whole load-test procedure over the simulation, printing tests 1 to 10 (10: the recommendation)",
    "Plans the test for the machine figures (default: 4 cores, 8 threads, 16 GB with 12 free, 100 GB\n"
    "free on an NVMe SSD), runs the procedure over the simulation executor on a test thread and prints\n"
    "progress on standard error (Ctrl-C, SIGTERM, SIGHUP, SIGQUIT or another signal that would end it\n"
    "cancel the test as the launcher's\n"
    "Cancel does, removing its test file), then the\n"
    "numbered results 1 to 10 (tests 1 to 9 as the launcher runs them, 10 the recommendation drawn from\n"
    "them) and the recommendation's figures on standard output.\n\n" +
        kSystemOptions +
        "  --sim-seconds S    about how long the whole simulated test takes, 1 to 1e7 (default 60)\n"
        "  --real-disk        write and read a real test file SonnariusPerfTest.snorg in a private work\n"
        "                     folder made in --work-folder (work folders a killed run left there go first)\n"
        "                     (direct I/O; the read tests take their full 60 + 20 s)\n"
        "  --real-disk-gb GB  its size, 0.25 to 64 (default 2)\n"
        "  --quiet            no progress lines\n"
        "Exit code 1 also when the test was cancelled, the test data could not be written or a disk test failed.\n"
        "A second signal ends it at once, printing the numbered results as they stood when the last test ended.\n"};

const tool::Registration engineCommand{
    "perftest-engine",
    "perftest-engine --host PROGRAM --work-folder DIR [--piece FILE] [--pack FILE] [--jack NAME] [--quick] "
    "[machine options] [--quiet]",
    runEngine,
    "a whole load-test procedure with the real player as the load-test host, printing tests 1 to 10 "
    "(10: the recommendation)",
    "Does what the launcher does when it carries the player, with the three artefacts given as files:\n"
    "makes a private work folder in DIR, writes the player and the test piece into it, builds the test\n"
    "container there with a fresh key, starts the player as a hidden load-test host on the JACK server\n"
    "for every mode (its own process group; the key only in its environment) at the server's period,\n"
    "plays the procedure's\n"
    "stages through it, and removes the work folder. Progress goes to standard error (Ctrl-C, SIGTERM,\n"
    "SIGHUP, SIGQUIT or another signal that would end it cancel: the player is stopped and the work\n"
    "folder removed, exit code 1),\n"
    "then the numbered results and work_folder_removed=1 to standard output.\n\n" +
        kSystemOptions +
        "  --host PROGRAM     the player program (SonnariusPerfHost)\n"
        "  --work-folder DIR  where the work folder is made: a folder on the drive to test\n"
        "  --piece FILE       the MIDI test piece (default: the build's), read as the player reads it first\n"
        "  --pack FILE        the data pack (default: the build's; with --quick a small organ of one rank\n"
        "                     per manual made on the spot)\n"
        "  --jack NAME        the JACK server to test on (default: the one JACK_DEFAULT_SERVER names, else\n"
        "                     \"default\"); the players started join it\n"
        "  --quick            short stages, about 50 MB of test data, 2 s disk tests, few repeats, at most\n"
        "                     4 workers, a held-keys organ of 4 rank copies per manual\n"
        "  --quiet            no progress lines\n"
        "Exit code 1 when the work folder cannot be made, the test was cancelled, could not be prepared,\n"
        "a disk test failed, a test did not run to its end (its audio server went away, its player was lost),\n"
        "or the work folder was left behind. A second signal ends it at once, printing the numbered results as\n"
        "they stood when the last test ended and work_folder_removed=0 (the next start removes the folder).\n"};

}  // namespace
