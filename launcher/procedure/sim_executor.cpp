#include "launcher/procedure/sim_executor.h"

#include <unistd.h>

#include <algorithm>
#include <cmath>

#include "launcher/procedure/disk_space.h"
#include "launcher/procedure/disk_tests.h"
#include "launcher/procedure/work_folder.h"

namespace sonnarius::procedure {

double SimRandom::uniform() {
    const std::uint32_t a = engine_() >> 5;
    const std::uint32_t b = engine_() >> 6;
    return (a * 67108864.0 + b) / 9007199254740992.0;
}

double SimRandom::normal() {
    return normal_.next([this] { return uniform(); });
}

SimExecutor::SimExecutor(const SystemInfo& system, double simSeconds, bool realDisk, double realDiskGb, Clock* clock)
    : system_(system),
      simSeconds_(simSeconds),
      realDisk_(realDisk),
      realDiskGb_(realDiskGb),
      ownClock_(clock == nullptr ? std::make_unique<SteadyClock>() : nullptr),
      clock_(clock == nullptr ? *ownClock_ : *clock) {}

SimExecutor::~SimExecutor() {
    // A test file left by a procedure that never reached its cleanup goes with the executor.
    removeWorkFolder();
}

void SimExecutor::removeWorkFolder() {
    if (workFolder_.empty()) return;
    procedure::removeWorkFolder(workFolder_);  // the work folder's own removal, not this member
    workFolderLock_.release();  // after the folder went, so no other start takes it meanwhile
    workFolder_.clear();
    realFilePath_.clear();
    realFileBytes_ = 0;
}

std::unique_ptr<SimExecutor> makeSimExecutor(const SystemInfo& system, double simSeconds, bool realDisk,
                                             double realDiskGb, Clock* clock) {
    if (!(simSeconds >= 1.0)) simSeconds = 1.0;
    if (!std::isfinite(realDiskGb)) realDiskGb = 2.0;
    return std::make_unique<SimExecutor>(system, simSeconds, realDisk, realDiskGb, clock);
}

bool SimExecutor::waitReporting(double realSeconds, const CancelFlag& cancel, const PhaseProgress* progress,
                                const std::string& phase) {
    const double start = clock_.nowSeconds();
    for (;;) {
        if (cancel.load()) return false;
        const double elapsed = clock_.nowSeconds() - start;
        if (progress != nullptr && *progress)
            (*progress)(phase, realSeconds > 0.0 ? std::min(1.0, elapsed / realSeconds) : 1.0);
        if (elapsed >= realSeconds) return true;
        clock_.sleepFor(std::clamp(realSeconds - elapsed, 0.001, 0.05));
    }
}

bool SimExecutor::simulatedWait(double seconds, const CancelFlag& cancel) {
    return waitReporting(seconds * timeScale_, cancel, nullptr, {});
}

double SimExecutor::voiceCost(std::uint32_t workers, std::uint32_t frames, const std::string& quality) const {
    // Each worker beyond the physical cores adds a quarter of a core (a hyperthread's share).
    const double cores = std::max<std::uint32_t>(system_.coresPhysical, 1);
    const double n = std::max<std::uint32_t>(workers, 1);
    double cost = (0.925 / (std::min(cores, n) + 0.25 * std::max(n - cores, 0.0)) + 0.075) * 2.67e-4;
    if (quality == kQualityB) cost *= 1.33;
    if (frames >= 512) cost *= 0.95;
    return cost;
}

namespace {

// An overloaded run's reason as the host words it: its highest window load in permille.
std::string peakReason(const std::vector<LoadWindow>& windows) {
    double peak = 0.0;
    for (const LoadWindow& w : windows) peak = std::max(peak, w.load);
    return "DSP peak " + std::to_string(static_cast<long long>(peak * 1000.0)) + " permille";
}

}  // namespace

bool SimExecutor::prepareData(const RunConfig& config, const CancelFlag& cancel, const PhaseProgress& progress,
                              double& seconds, std::string& error) {
    cancel_ = &cancel;
    const TestPlan& plan = config.plan;
    const double writing = std::max(plan.testDataGb * 1024.0 / 800.0, 5.0);
    const double stage = plan.stageSeconds;
    double simulated = writing + 80.0;
    if (plan.engineTests) simulated += (4.0 * plan.workerCounts.size() + 6.0) * (stage + 2.0) + 60.0;
    if (plan.streamingTests) simulated += 6.0 * (stage + 2.0) + 30.0;
    timeScale_ = std::min(simSeconds_ / simulated, 1.0);

    seconds = 0.0;
    if (realDisk_) {
        // In a private work folder of its own beside the container's place (the drive's root), as
        // the real test keeps its files: a launcher that dies leaves a marked folder, which the
        // next start removes, never a bare file that every later test then finds in its way.
        removeWorkFolder();
        const std::filesystem::path root = std::filesystem::path(config.containerPath).parent_path();
        workFolder_ = makeWorkFolder(root.empty() ? std::filesystem::path(".") : root, workFolderLock_, error);
        if (workFolder_.empty()) return false;
        const std::string file = (workFolder_ / std::filesystem::path(config.containerPath).filename()).string();
        const auto bytes = static_cast<std::uint64_t>(realDiskGb_ * 1073741824.0);
        // Asked right before the writing: the drive may have filled since the plan was made.
        const std::uint64_t reserve = gibBytes(plan.diskReserveGb);
        if (std::string room = roomProblem(workFolder_, bytes, reserve, "the test file", freeSpace_); !room.empty()) {
            error = std::move(room);
            removeWorkFolder();
            return false;
        }
        if (!writeTestFile(file, bytes, cancel, progress, watchRoom(workFolder_, bytes, reserve, "the test file", freeSpace_),
                           seconds, error, clock_)) {
            removeWorkFolder();
            return false;
        }
        realFilePath_ = file;
        std::error_code ec;
        const auto written = std::filesystem::file_size(file, ec);
        realFileBytes_ = ec ? 0 : written;
        return true;
    }
    if (!waitReporting(timeScale_ * writing, cancel, &progress, "write")) {
        error = "cancelled";
        return false;
    }
    // As if the data were written at about 1333 MiB/s (NVMe) or 400 MiB/s.
    seconds = system_.diskBus == "NVMe" ? 0.6 * writing : 2.0 * writing;
    return true;
}

ReadStats SimExecutor::simulateReads(std::uint32_t blockKiB, double seconds, const CancelFlag& cancel,
                                     const PhaseProgress& progress, const std::string& phase) {
    ReadStats stats;
    stats.blockKiB = blockKiB;
    stats.threads = blockKiB < 64 ? 8 : 4;
    double rate = system_.diskType == "HDD" ? 150.0 : system_.diskBus == "NVMe" ? 40000.0 : 9000.0;
    if (blockKiB >= 64) rate /= 8.0;
    const auto count = static_cast<std::size_t>(std::max(seconds, 0.0));
    for (std::size_t i = 0; i < count; ++i) {
        const double reads = (0.92 + random_.uniform() * (1.08 - 0.92)) * rate;
        ReadSecond second;
        second.reads = static_cast<std::uint32_t>(reads);
        second.mibPerSecond = reads * blockKiB / 1024.0;
        second.meanLatencyMs = stats.threads * 1000.0 / std::max(reads, 1.0);
        second.maxLatencyMs = 8.0 * second.meanLatencyMs;
        stats.perSecond.push_back(second);
    }
    if (!stats.perSecond.empty()) stats.p99LatencyMs = 3.0 * stats.perSecond.front().meanLatencyMs;
    summarizeReadSeries(stats);
    // Broken off by the cancel flag before its time, as a real read test: no figure.
    if (!waitReporting(seconds * timeScale_, cancel, &progress, phase)) {
        ReadStats none;
        none.blockKiB = stats.blockKiB;
        none.threads = stats.threads;
        return none;
    }
    return stats;
}

DiskResult SimExecutor::runDiskTests(const RunConfig&, const CancelFlag& cancel, const PhaseProgress& progress) {
    DiskResult disk;
    if (realDisk_ && !realFilePath_.empty()) {
        disk = runDiskReadTests(realFilePath_, 60.0, 20.0, cancel, progress, clock_);
    } else {
        disk.readSmall = simulateReads(16, 60.0, cancel, progress, "read-small");
        if (!cancel.load()) disk.readLarge = simulateReads(256, 20.0, cancel, progress, "read-large");
        disk.complete = !cancel.load();
    }
    // The streaming simulation feeds its voices from the figures the disk stage found.
    lastDisk_ = disk;
    return disk;
}

bool SimExecutor::loadMode(const RunConfig&, const std::string&, const std::string&, std::string& error) {
    // A host start stops at a cancel, as the player's does: a window closed or a signal during it
    // ended the launcher only once the start's 30 simulated seconds had passed, 20 s in a long test.
    const CancelFlag never{false};
    if (!simulatedWait(30.0, cancel_ != nullptr ? *cancel_ : never)) {
        error = "cancelled";
        return false;
    }
    const double steady = lastDisk_.readSmall.steadyReadsPerSecond;
    simReadRate_ = steady > 0.0 ? steady : 30000.0;
    return true;
}

StageResult SimExecutor::runStage(const StageRequest& request, const CancelFlag& cancel, StreamStats* stats) {
    StageResult result;
    result.speed = request.speed;
    result.pass = true;
    const double base = request.frames < 512 ? 0.07 : 0.05;
    const std::size_t windows = std::max<std::size_t>(static_cast<std::size_t>(std::floor(request.seconds * 10.0)), 10);
    const double cost = voiceCost(request.workers, request.frames, request.quality);

    if (request.heldKeys > 0) {
        // Every held key sounds 40 ranks on each of three manuals, all of them for the whole run.
        const double voices = request.heldKeys * 40.0 * 3.0;
        result.maxStereo = voices;
        for (std::size_t i = 0; i < windows; ++i) {
            const double load = std::fabs(0.01 * random_.normal()) + voices * cost * 2.5 + base;
            result.windows.push_back({voices, load});
            if (load > 1.0) result.pass = false;
        }
        if (!result.pass) result.reason = peakReason(result.windows);
        simulatedWait(request.seconds + 5.0, cancel);
        return result;
    }

    const std::int32_t manuals = request.manuals;
    const double peak = std::max(request.speed * 74.5, 558.0) * (manuals > 0 && manuals < 3 ? manuals / 3.0 : 1.0);
    result.maxStereo = peak;
    double voiceSum = 0.0;
    for (std::size_t i = 0; i < windows; ++i) {
        const double voices = (random_.uniform() * 0.65 + 0.35) * peak;
        double load = std::fabs(0.015 * random_.normal()) + voices * cost + base;
        if (random_.uniform() < 0.03) load += 0.12 * random_.uniform();  // an occasional disturbance
        result.windows.push_back({voices, load});
        voiceSum += voices;
        if (load > 1.0) result.pass = false;
    }
    if (!result.pass) result.reason = peakReason(result.windows);
    if (stats != nullptr) {
        stats->meanVoices = voiceSum / static_cast<double>(windows);
        const double wanted = 2.2 * stats->meanVoices;
        const double available = 0.9 * simReadRate_;
        stats->loadsPerSecond = std::min(available, wanted);
        const auto& small = lastDisk_.readSmall.perSecond;
        stats->meanLoadMs = small.empty() ? 0.15 : std::max(small.back().meanLatencyMs, 0.05);
        stats->peakLoadMs = 30.0 * stats->meanLoadMs;
        if (wanted > available) {
            const double shortfall = wanted - available;
            stats->mainMisses = static_cast<std::uint64_t>(shortfall * request.seconds * 0.1);
            stats->releaseMisses = static_cast<std::uint64_t>(shortfall * request.seconds * 0.9);
            result.pass = false;
            // The host names its failing counters in this form.
            const std::string misses = "main_misses=" + std::to_string(stats->mainMisses) +
                                       "; release_misses=" + std::to_string(stats->releaseMisses);
            result.reason = result.reason.empty() ? misses : misses + "; " + result.reason;
        }
        const auto seconds = static_cast<std::size_t>(std::max(request.seconds, 0.0));
        for (std::size_t i = 0; i < seconds; ++i)
            stats->perSecond.push_back(
                static_cast<std::int32_t>((random_.uniform() * 0.2 + 0.9) * stats->loadsPerSecond));
    }
    simulatedWait(request.seconds + 2.0, cancel);
    return result;
}

bool SimExecutor::awaitDrive(const RunConfig& config, const CancelFlag& cancel, const DriveWait& waiting,
                             std::string& error) {
    if (!realDisk_) return true;
    const std::filesystem::path root = std::filesystem::path(config.containerPath).parent_path();
    return driveLock_.await(root.empty() ? std::filesystem::path(".") : root, clock_, cancel, waiting,
                            kDriveWaitPollSeconds, kDriveWaitLimitSeconds, config.notice, error);
}

void SimExecutor::cleanup(const RunConfig&) {
    removeWorkFolder();
    driveLock_.release();
}

}  // namespace sonnarius::procedure
