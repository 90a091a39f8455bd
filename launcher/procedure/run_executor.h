#pragma once
#include <atomic>
#include <cstdint>
#include <functional>
#include <string>

#include "launcher/procedure/records.h"

// What executes the procedure's measurements: the simulation, or the engine executor that drives
// the player as a hidden load-test host. The procedure knows only this interface.
//
// Threads: every operation runs on the test thread, one at a time, except `engineVersion` (asked on
// the window thread before the test thread starts) and `audioApi`, `bufferFrames`, `latencyMs`
// (asked on the window thread after it has been joined). Executors take no locks.
namespace sonnarius::procedure {

// Owned by the application: the window thread sets it, executors and the procedure only read it.
using CancelFlag = std::atomic<bool>;
// A phase name ("write", "read-small", "read-large") and the share of it done, 0 to 1. May be
// empty; an executor calls it only when it is not.
using PhaseProgress = std::function<void(const std::string& phase, double fraction)>;

// Called while another load test holds the drive this test writes to: that test's process id (0
// when unknown) and the seconds waited so far.
using DriveWait = std::function<void(int holder, double waitedSeconds)>;

class RunExecutor {
public:
    virtual ~RunExecutor() = default;

    // The engine version recorded with the test.
    virtual std::string engineVersion() const = 0;
    // Whether the figures of test `test` (1 to 10, as the report numbers them) are generated, not
    // measured: the report says "generated" where it would say "measured". The procedure never asks.
    virtual bool generates(std::int32_t test) const = 0;
    // Real seconds per procedure second; the procedure scales its remaining-time estimate by it.
    virtual double timeScale() const = 0;
    // Before anything is written: waits until no other load test uses the drive this one writes to
    // (one drive's tests run one at a time; two at once measure each other's reads and writes),
    // calling `waiting` meanwhile. True once the drive is this test's, and at once for an executor
    // that writes to no drive; false with `error` when the cancel flag ended the wait or the other
    // test held the drive beyond the wait's limit. The drive is this test's until `cleanup`.
    virtual bool awaitDrive(const RunConfig& /*config*/, const CancelFlag& /*cancel*/, const DriveWait& /*waiting*/,
                            std::string& /*error*/) {
        return true;
    }
    // Writes the test data. True with `seconds` the writing took (0 when nothing was written); false
    // with `error` set, also when the cancel flag stopped it.
    virtual bool prepareData(const RunConfig& config, const CancelFlag& cancel, const PhaseProgress& progress,
                             double& seconds, std::string& error) = 0;
    // The bytes the last successful `prepareData` wrote in its seconds; 0 when it wrote nothing or
    // cannot tell (the procedure then takes the planned data).
    virtual std::uint64_t preparedBytes() const { return 0; }
    // The file the drive tests measure: the test data as written on the drive under test, which the
    // disk tests read and the streaming test streams from. Empty where nothing real lies on a drive
    // (the simulation without a real test file): no drive is then measured.
    virtual std::string testDataFile(const RunConfig& /*config*/) const { return {}; }
    // The small- and large-block read tests on the test data; leaves writeSeconds and writeMBps at 0.
    virtual DiskResult runDiskTests(const RunConfig& config, const CancelFlag& cancel,
                                    const PhaseProgress& progress) = 0;
    // Makes a fresh, cold engine ready for stage runs in this mode and quality; false with `error`.
    virtual bool loadMode(const RunConfig& config, const std::string& mode, const std::string& quality,
                          std::string& error) = 0;
    // How many copies of each rank of the test organ `loadModeWithCopies` can load; 1 when the
    // executor makes no denser organ.
    virtual std::uint32_t mostRankCopies() const { return 1; }
    // As `loadMode`, with every rank of the test organ sounding `copies` times (the copies play
    // their rank's recordings; 1 is the organ as it is): a machine that plays more voices than the
    // test piece gives at its fastest speed is measured on a denser organ.
    virtual bool loadModeWithCopies(const RunConfig& config, const std::string& mode, const std::string& quality,
                                    std::uint32_t copies, std::string& error) {
        if (copies <= 1) return loadMode(config, mode, quality, error);
        error = "no denser test organ: " + std::to_string(copies) + " rank copies asked";
        return false;
    }
    // One stage run in the mode last loaded; `stats`, when not null and zeroed by the caller, gets
    // the streaming figures. A run broken off by the cancel flag returns what it has.
    virtual StageResult runStage(const StageRequest& request, const CancelFlag& cancel, StreamStats* stats) = 0;
    // The audio baseline: `request` (its `idle` set) played with nothing sounding in the mode last
    // loaded. An executor without a real audio path measures none.
    virtual AudioBaseline runBaseline(const StageRequest& /*request*/, const CancelFlag& /*cancel*/) { return {}; }
    // Whether the engine last loaded is still there to play stage runs: false once it was lost (it
    // ended, froze or showed a box), until the next load.
    virtual bool engineReady() const { return true; }
    // Why the output's audio server is gone, empty while it may still be there: no engine can play
    // any more, so the engine tests left end at once with this reason.
    virtual std::string audioServerLost() const { return {}; }
    // Called exactly once at the end of every procedure: releases everything the run created.
    virtual void cleanup(const RunConfig& config) = 0;
    // Stops any running engine so that the disk tests measure an idle machine.
    virtual void stopEngine(const RunConfig& config) = 0;
    // The output configuration the last engine start used; empty and 0 when nothing was reported.
    virtual std::string audioApi() const = 0;
    virtual std::uint32_t bufferFrames() const = 0;
    virtual std::int32_t latencyMs() const = 0;
    // The output ignores the requested buffer size: the doubled-buffer test is then not applicable.
    virtual bool hasFixedBuffer() const = 0;
};

}  // namespace sonnarius::procedure
