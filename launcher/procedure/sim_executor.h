#pragma once
#include <cstdint>
#include <filesystem>
#include <memory>
#include <random>
#include <string>

#include "common/polar_normal.h"
#include "launcher/procedure/clock.h"
#include "launcher/procedure/disk_space.h"
#include "launcher/procedure/drive_lock.h"
#include "launcher/procedure/records.h"
#include "launcher/procedure/run_executor.h"
#include "launcher/procedure/system_info.h"
#include "platform/file_lock.h"

// The executor without audio hardware and without the player: plausible stage results, disk and
// streaming figures generated from the probed system and a seeded generator, with waits stretched
// or squeezed so that a whole test takes about the chosen seconds. On request it writes and reads a
// real test file, so that the disk figures are real while the engine figures stay simulated. Every
// new executor starts from the same seed: the same plan on the same system gives the same figures.
//
// Threads: as every executor (run_executor.h); the clock must be safe to read from the disk tests'
// reader threads when the real disk is used.
namespace sonnarius::procedure {

// The simulation's generator: the standard 32-bit MT19937, uniform numbers with 53 random bits and
// standard normal numbers by the polar method, made in pairs.
class SimRandom {
public:
    static constexpr std::uint32_t kSeed = 0x5EED1234u;
    SimRandom() : engine_(kSeed) {}
    // Uniform in [0, 1): 27 bits of the first output above 26 bits of the second.
    double uniform();
    double normal();

private:
    std::mt19937 engine_;
    PolarNormal normal_;
};

// The engine version a simulated test records (in the payload as it stands; the report says it in
// its language).
inline constexpr const char* kSimulatedEngineVersion = "simulation";

class SimExecutor final : public RunExecutor {
public:
    // `clock` null: the steady clock and real waits.
    SimExecutor(const SystemInfo& system, double simSeconds, bool realDisk, double realDiskGb, Clock* clock);
    ~SimExecutor() override;

    std::string engineVersion() const override { return kSimulatedEngineVersion; }
    // All but the drive's tests 1 to 3 where it wrote and read a real test file (--real-disk).
    bool generates(std::int32_t test) const override { return !(realDisk_ && test >= 1 && test <= 3); }
    double timeScale() const override { return timeScale_; }
    bool prepareData(const RunConfig& config, const CancelFlag& cancel, const PhaseProgress& progress, double& seconds,
                     std::string& error) override;
    DiskResult runDiskTests(const RunConfig& config, const CancelFlag& cancel, const PhaseProgress& progress) override;
    bool loadMode(const RunConfig& config, const std::string& mode, const std::string& quality,
                  std::string& error) override;
    StageResult runStage(const StageRequest& request, const CancelFlag& cancel, StreamStats* stats) override;
    void cleanup(const RunConfig& config) override;
    // With a real test file: the drive of its work folder, as a real test waits for it.
    bool awaitDrive(const RunConfig& config, const CancelFlag& cancel, const DriveWait& waiting,
                    std::string& error) override;
    // How the free space is asked before the real test file is written (tests stand in for a
    // full drive).
    void setFreeSpaceProbe(FreeSpaceProbe probe) { freeSpace_ = std::move(probe); }
    void stopEngine(const RunConfig&) override {}
    // The real test file's bytes; 0 for simulated data (the procedure takes the plan's).
    std::uint64_t preparedBytes() const override { return realFileBytes_; }
    std::string testDataFile(const RunConfig&) const override { return realFilePath_; }
    std::string audioApi() const override { return {}; }
    std::uint32_t bufferFrames() const override { return 0; }
    std::int32_t latencyMs() const override { return 0; }
    bool hasFixedBuffer() const override { return false; }

    // The simulated load of one voice at this configuration.
    double voiceCost(std::uint32_t workers, std::uint32_t frames, const std::string& quality) const;
    // Waits `seconds` × timeScale on the clock; false as soon as the cancel flag is seen set.
    bool simulatedWait(double seconds, const CancelFlag& cancel);
    // Simulated per-second figures of a read test with `blockKiB` blocks for `seconds`.
    ReadStats simulateReads(std::uint32_t blockKiB, double seconds, const CancelFlag& cancel,
                            const PhaseProgress& progress, const std::string& phase);

    // The real test file while it exists, empty otherwise: in a private work folder made in the
    // folder of the configuration's `containerPath` (the drive's root), removed with it.
    const std::string& realFilePath() const { return realFilePath_; }
    const std::filesystem::path& workFolder() const { return workFolder_; }

private:
    // Waits `realSeconds`, reporting the elapsed share of it for `phase` at every check when
    // `progress` is set; false when cancelled.
    bool waitReporting(double realSeconds, const CancelFlag& cancel, const PhaseProgress* progress,
                       const std::string& phase);
    void removeWorkFolder();

    SystemInfo system_;
    double simSeconds_;
    bool realDisk_;
    double realDiskGb_;
    std::unique_ptr<Clock> ownClock_;
    Clock& clock_;
    double timeScale_ = 1.0;
    std::filesystem::path workFolder_;
    platform::FileLock workFolderLock_;  // held while workFolder_ is in use
    FreeSpaceProbe freeSpace_ = freeBytesAt;
    DriveLock driveLock_;
    std::string realFilePath_;
    std::uint64_t realFileBytes_ = 0;  // what the real test file's writing wrote
    DiskResult lastDisk_;
    // The procedure's cancel flag, as its first call gave it: a host start stops at it too.
    const CancelFlag* cancel_ = nullptr;
    double simReadRate_ = 30000.0;
    SimRandom random_;
};

// The executor a simulated test uses: `simSeconds` raised to 1 when smaller.
std::unique_ptr<SimExecutor> makeSimExecutor(const SystemInfo& system, double simSeconds, bool realDisk,
                                             double realDiskGb, Clock* clock = nullptr);

}  // namespace sonnarius::procedure
