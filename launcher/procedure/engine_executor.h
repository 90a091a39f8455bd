#pragma once
#include <array>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>

#include "launcher/pack/container_plan.h"
#include "launcher/pack/data_pack.h"
#include "launcher/procedure/audio_device.h"
#include "launcher/procedure/clock.h"
#include "launcher/procedure/disk_space.h"
#include "launcher/procedure/drive_lock.h"
#include "launcher/procedure/embedded_artifacts.h"
#include "launcher/procedure/host_process.h"
#include "launcher/procedure/host_text.h"
#include "launcher/procedure/records.h"
#include "launcher/procedure/run_executor.h"
#include "launcher/procedure/server_claim.h"
#include "platform/file_lock.h"

// The executor that measures with the real player: it builds the test container from the data
// pack, starts the player as a hidden load-test host for every mode (its own process group, ended
// with the launcher), exchanges stage requests and results with it through files in the run
// folder, and removes its work folder at the end.
//
// Threads: as every executor (run_executor.h). Hosts are started from the test thread, which lives
// as long as they run.
namespace sonnarius::platform {
class JackClient;
}

namespace sonnarius::procedure {

inline constexpr const char* kEngineVersion = "perftest-0fa2ddf";

// The waits of the host exchange; tests shorten them.
struct EngineTimings {
    double readyDeadlineSeconds = 1200.0;
    double readyPollSeconds = 0.2;
    double stagePollSeconds = 0.1;
    double quitWaitSeconds = 3.0;
    double killWaitSeconds = 5.0;
    double diskSmallSeconds = 60.0;
    double diskLargeSeconds = 20.0;
    // How long a host whose JACK server went away may take to end and say so itself.
    double serverGoneGraceSeconds = 10.0;
    // The wait for a drive another test holds (drive_lock.h).
    double drivePollSeconds = kDriveWaitPollSeconds;
    double driveWaitSeconds = kDriveWaitLimitSeconds;
};

class EngineExecutor final : public RunExecutor {
public:
    // `clock` null: the steady clock.
    EngineExecutor(std::shared_ptr<const pack::DataPack> pack, EngineSettings settings, EngineTimings timings = {},
                   Clock* clock = nullptr);
    ~EngineExecutor() override;

    std::string engineVersion() const override { return kEngineVersion; }
    bool generates(std::int32_t /*test*/) const override { return false; }
    double timeScale() const override { return 1.0; }
    bool awaitDrive(const RunConfig& config, const CancelFlag& cancel, const DriveWait& waiting,
                    std::string& error) override;
    bool prepareData(const RunConfig& config, const CancelFlag& cancel, const PhaseProgress& progress, double& seconds,
                     std::string& error) override;
    std::uint64_t preparedBytes() const override { return preparedBytes_; }
    // The container the host plays: the one built on the drive, or the one given.
    std::string testDataFile(const RunConfig& config) const override;
    DiskResult runDiskTests(const RunConfig& config, const CancelFlag& cancel, const PhaseProgress& progress) override;
    bool loadMode(const RunConfig& config, const std::string& mode, const std::string& quality,
                  std::string& error) override;
    // The RAM-resident and streaming modes take a denser organ (the held-keys test has its own);
    // a given container's organ stays as it is.
    std::uint32_t mostRankCopies() const override;
    bool loadModeWithCopies(const RunConfig& config, const std::string& mode, const std::string& quality,
                            std::uint32_t copies, std::string& error) override;
    StageResult runStage(const StageRequest& request, const CancelFlag& cancel, StreamStats* stats) override;
    AudioBaseline runBaseline(const StageRequest& request, const CancelFlag& cancel) override;
    bool engineReady() const override { return process_.started(); }
    std::string audioServerLost() const override { return serverLost_; }
    void cleanup(const RunConfig& config) override;
    void stopEngine(const RunConfig&) override { stopHost(); }
    std::string audioApi() const override { return reportedApi_; }
    std::uint32_t bufferFrames() const override { return reportedFrames_; }
    std::int32_t latencyMs() const override { return reportedLatencyMs_; }
    bool hasFixedBuffer() const override { return reportedApi_ == "wasapi-shared"; }

    // Writes the container of the pack group (0 A, 1 B) to the configuration's path.
    bool buildContainer(const RunConfig& config, int group, const CancelFlag& cancel, const PhaseProgress& progress,
                        double& seconds, std::string& error);
    // Ends the running host, if any: "quit=1" first, the group killed when it does not end.
    void stopHost();

    // Holds the claim on the JACK server (see createEngineExecutor) until cleanup.
    void holdServerClaim(std::unique_ptr<platform::JackClient> claim);
    bool holdsServerClaim() const { return serverClaim_ != nullptr; }
    // Holds the work folder's lock (makeWorkFolder) until cleanup has removed the folder.
    void holdWorkFolderLock(platform::FileLock lock) { workFolderLock_ = std::move(lock); }
    // The player and the piece, written into the work folder before the first thing that needs
    // them (the test data or a host), not before: a test whose plan skips everything writes
    // nothing. Without them the settings name programs that are there already.
    void holdArtifacts(EmbeddedArtifacts artifacts);
    // How the free space is asked before a large write (tests stand in for a full drive).
    void setFreeSpaceProbe(FreeSpaceProbe probe) { freeSpace_ = std::move(probe); }

    // Test thread; for the caller's own reporting and for tests.
    const std::string& lastError() const { return lastError_; }
    const EngineSettings& settings() const { return settings_; }
    int builtGroup() const { return builtGroup_; }
    pid_t hostPid() const { return process_.pid(); }
    const std::filesystem::path& runFolder() const { return runFolder_; }

private:
    bool startHost(const RunConfig& config, const std::string& mode, std::uint32_t copies, std::string& error);
    // Writes the player and the piece once, when the drive has room for them beside the reserve.
    bool extractOnce(const RunConfig& config, std::string& error);
    bool waitUntilReady(std::string& error);
    // The host may set the JACK server's period to a run's buffer length; it puts the former one
    // back when it closes its output, but not when it had to be killed. The executor notes the
    // server's period before its first host (in the work folder too, with the plan's periods) and
    // sets it again after every host.
    void notePeriodBeforeHost(const RunConfig& config);
    void restorePeriodAfterHost();
    bool cancelled() const { return cancel_ != nullptr && cancel_->load(); }
    // After a host was lost with `reason` (it ended, froze or said its server stopped, loading or
    // running): when the output's audio server is gone (the host says so, or on JACK the claim
    // heard the server shut down or no server answers), every later run and host start ends at once
    // with that reason, the launcher's finding added where the host did not say it.
    void noteServerLoss(const std::string& reason);
    // Why the host said it could not answer the current request, from its output past what was
    // looked at before; empty while it said nothing of the kind.
    std::string unansweredReason();
    // What a host that has ended said about why: its series' failure, else (when it ended by
    // itself) its last words, else a box it wrote; empty when it said nothing.
    std::string endedHostWords();
    bool usesJack() const;
    // Seconds since the test's claim on the JACK server heard the server shut down; below 0 while
    // it has not (or there is no claim).
    double serverGoneFor();

    std::shared_ptr<const pack::DataPack> pack_;
    EngineSettings settings_;
    EngineTimings timings_;
    SteadyClock steady_;
    Clock& clock_;
    pack::Snc2Ratios ratioEstimates_{};
    int builtGroup_ = -1;
    int organGroup_ = -1;
    std::array<std::uint8_t, 32> contentKey_{};
    HostProcess process_;
    std::uint32_t seq_ = 0;
    std::uint32_t runCounter_ = 0;
    std::filesystem::path runFolder_;
    std::uint64_t outputScanned_ = 0;  // bytes of the host's output looked at for unanswered requests
    std::string lastError_;
    // The host's answer to the last run, as runStage read it (the idle run's figures come from it).
    HostAnswer lastAnswer_;
    std::string serverLost_;  // why the audio server is gone; empty while it may be there
    double serverGoneSince_ = -1.0;    // when the claim first heard the server shut down
    std::uint64_t preparedBytes_ = 0;  // the test data prepareData wrote
    std::string reportedApi_;
    std::uint32_t reportedFrames_ = 0;
    std::int32_t reportedLatencyMs_ = 0;
    std::uint32_t jackPeriod_ = 0;  // the JACK server's period before the first host; 0 unknown
    std::unique_ptr<platform::JackClient> serverClaim_;
    platform::FileLock workFolderLock_;
    EmbeddedArtifacts artifacts_;
    DriveLock driveLock_;  // the drive is this test's from awaitDrive to cleanup
    bool extracted_ = true;  // until artifacts are held: the settings' programs are there
    FreeSpaceProbe freeSpace_ = freeBytesAt;
    // The procedure's cancel flag, known from its first call that passes it: the host start and
    // the rebuild of loadMode watch it too, so a cancel never waits for a whole start.
    const CancelFlag* cancel_ = nullptr;
};

// Makes the work folder (a fresh, private "SonnariusPerfTest.work-XXXXXX" in `driveRoot`), loads
// the pack, extracts the player and the piece into it and maps the device; the container path is
// the work folder's "SonnariusPerfTest.snorg". On a JACK server it first claims the server for
// the test: another test that holds it already (a second launcher, or sntool) refuses this one,
// naming the server and that test's process, since two tests on one server set its period for
// each other and spoil each other's figures. Null with `error` set when any step fails (the
// folder is then removed again). When no test will write (`testsWrite` false: planWrites) nothing
// is made on the drive at all: the executor only reports the tests the plan skipped. `clock` null:
// the steady clock.
std::unique_ptr<EngineExecutor> createEngineExecutor(pack::DataPackStore& store, const EmbeddedArtifacts& artifacts,
                                                     const std::filesystem::path& driveRoot, bool testsWrite,
                                                     const AudioDevice* device,
                                                     std::int32_t latencyMs, std::string& containerPath,
                                                     std::string& error, EngineTimings timings = {},
                                                     std::int32_t holdRanksPerManual = 40, Clock* clock = nullptr);

// The device's api word and ids in the settings: 0 "asio" with asioDriver, 1 "wasapi" and 2 "mme"
// with audioDevice; any other code keeps "asio" and copies no id.
void applyAudioDevice(EngineSettings& settings, const AudioDevice& device);

}  // namespace sonnarius::procedure
