#pragma once
#include <algorithm>
#include <atomic>
#include <functional>
#include <stdexcept>
#include <string>
#include <vector>

#include "launcher/procedure/run_executor.h"

namespace sonnarius::fixtures {

// An executor whose stage runs follow a simple engine: voices grow with the speed (100 per unit,
// a share per manual played), each voice costs `costPerVoice` of the period on top of a base
// load, and a run passes while its worst window stays within the period. Every call is logged;
// tests replace the answer, make steps fail or set the cancel flag at a chosen call.
class ScriptedExecutor : public procedure::RunExecutor {
public:
    double costPerVoice = 1.0 / 10000.0;
    double baseLoad = 0.07;
    double voicesPerSpeed = 100.0;
    std::function<procedure::StageResult(const procedure::StageRequest&)> answer;
    bool prepareOk = true;
    std::string prepareError = "cannot create test file (system error 28)";  // when not prepareOk
    std::string diskError;     // the disk tests fail with it: nothing read
    std::string failLoadMode;  // a mode whose loading fails
    // The next loads of the RAM-resident engine fail with these reasons, one each in turn (its host
    // killed as it loaded), before they succeed again.
    std::vector<std::string> failingLoads;
    std::uint32_t mostCopies = 1;  // rank copies it can load; the voices grow with them
    std::uint32_t copies = 1;      // of the mode last loaded
    bool denserFails = false;      // a load of more than one copy fails
    bool fixedBuffer = false;
    // The engine last loaded was lost (a test's answer sets it): runs get no answer until a load.
    bool engineGone = false;
    // The audio server went away (a test's answer sets it): every load fails with this reason.
    std::string serverLost;
    std::uint64_t writtenBytes = 0;  // what prepareData says it wrote; 0: it cannot tell
    // The drive's wait: this many reports of another test (process 4711) holding it, then this
    // error (none: the drive is the test's). With cancelAt "awaitDrive" the flag is set while it waits.
    int driveWaits = 0;
    std::string driveError;
    // The test data the drive tests measure (none: nothing real lies on a drive).
    std::string dataFile;
    // A logged call that throws (std::runtime_error with `thrown`) instead of returning, as an
    // error of memory or of a thread would.
    std::string throwAt;
    std::string thrown = "std::bad_alloc";
    std::atomic<bool>* cancel = nullptr;
    std::string cancelAt;             // a logged call after which the cancel flag is set
    std::size_t cancelAfterRuns = 0;  // with cancelAt "runStage": after this many runs
    std::vector<std::string> calls;
    std::vector<procedure::StageRequest> requests;
    int cleanups = 0;
    // The idle run's answer: twenty clean seconds of 256-frame callbacks unless a test says otherwise.
    procedure::AudioBaseline baseline{true, 256, 20.0, 3750, 0, 0, 120.0, true, ""};
    // Not empty: the engine is lost in the idle run, for this reason.
    std::string baselineLostFor;
    std::vector<procedure::StageRequest> baselineRequests;

    // The answer of a run whose engine is lost with `reason` (killed, crashed): no figure, and no
    // run until the next load.
    procedure::StageResult loseEngine(const procedure::StageRequest& r, const std::string& reason) {
        engineGone = true;
        procedure::StageResult lost;
        lost.speed = r.speed;
        lost.reason = reason;
        lost.engineLost = true;
        return lost;
    }

    procedure::StageResult model(const procedure::StageRequest& r) const {
        procedure::StageResult result;
        result.speed = r.speed;
        const double share = r.manuals > 0 && r.manuals < 3 ? r.manuals / 3.0 : 1.0;
        const double voices = r.heldKeys > 0 ? r.heldKeys * 120.0 : r.speed * voicesPerSpeed * share * copies;
        result.maxStereo = voices;
        for (int i = 0; i < 10; ++i) {
            const double v = voices * (0.55 + 0.05 * i);
            result.windows.push_back({v, baseLoad + v * costPerVoice});
        }
        result.pass = baseLoad + voices * 1.0 * costPerVoice <= 1.0;
        if (!result.pass) result.reason = "output_dropouts=1";  // as the host names an overrun
        return result;
    }

    std::string engineVersion() const override { return "scripted"; }
    bool generates(std::int32_t /*test*/) const override { return true; }
    double timeScale() const override {
        const_cast<ScriptedExecutor*>(this)->log("timeScale");
        return 1.0;
    }
    bool awaitDrive(const procedure::RunConfig&, const procedure::CancelFlag& flag, const procedure::DriveWait& waiting,
                    std::string& error) override {
        for (int i = 0; i < driveWaits; ++i) {
            if (waiting) waiting(4711, 60.0 * i);
            if (i == 0 && cancelAt == "awaitDrive" && cancel != nullptr) cancel->store(true);
            if (flag.load()) {
                log("awaitDrive");
                error = "cancelled";
                return false;
            }
        }
        log("awaitDrive");
        error = driveError;
        return driveError.empty();
    }
    bool prepareData(const procedure::RunConfig&, const procedure::CancelFlag&, const procedure::PhaseProgress& p,
                     double& seconds, std::string& error) override {
        log("prepareData");
        if (p) p("write", 0.5);
        if (!prepareOk) {
            error = prepareError;
            return false;
        }
        seconds = 4.0;
        return true;
    }
    std::uint64_t preparedBytes() const override { return writtenBytes; }
    std::string testDataFile(const procedure::RunConfig&) const override { return dataFile; }
    bool engineReady() const override { return !engineGone; }
    std::string audioServerLost() const override { return serverLost; }
    procedure::DiskResult runDiskTests(const procedure::RunConfig&, const procedure::CancelFlag&,
                                       const procedure::PhaseProgress& p) override {
        log("runDiskTests");
        if (p) p("read-small", 1.0);
        procedure::DiskResult disk;
        if (!diskError.empty()) {
            disk.error = diskError;
            return disk;
        }
        disk.fileBytes = 2ull << 30;
        disk.readSmall.perSecond.resize(60, procedure::ReadSecond{9000, 140.0, 0.9, 7.0});
        disk.readSmall.steadyReadsPerSecond = 9000;
        disk.complete = true;
        return disk;
    }
    bool loadMode(const procedure::RunConfig& config, const std::string& mode, const std::string& quality,
                  std::string& error) override {
        return loadModeWithCopies(config, mode, quality, 1, error);
    }
    std::uint32_t mostRankCopies() const override { return mostCopies; }
    bool loadModeWithCopies(const procedure::RunConfig&, const std::string& mode, const std::string&, std::uint32_t n,
                            std::string& error) override {
        log("loadMode " + mode + (n > 1 ? " x" + std::to_string(n) : std::string()));
        // A load that fails leaves no engine, as the player's host ends with it.
        engineGone = true;
        if (!serverLost.empty()) {
            error = serverLost;
            return false;
        }
        if (mode == failLoadMode || n > mostCopies || (n > 1 && denserFails)) {
            error = "engine: Loader stopped";
            return false;
        }
        if (mode == procedure::kModeAllRam && !failingLoads.empty()) {
            error = failingLoads.front();
            failingLoads.erase(failingLoads.begin());
            return false;
        }
        copies = n;
        engineGone = false;
        return true;
    }
    procedure::StageResult runStage(const procedure::StageRequest& r, const procedure::CancelFlag&,
                                    procedure::StreamStats* stats) override {
        requests.push_back(r);
        if (engineGone) {
            log("runStage");
            procedure::StageResult lost;
            lost.speed = r.speed;
            lost.reason = serverLost.empty() ? "engine not running" : serverLost;
            lost.engineLost = true;
            return lost;
        }
        procedure::StageResult result = answer ? answer(r) : model(r);
        if (stats != nullptr) {
            stats->loadsPerSecond = 2.0 * result.maxStereo;
            stats->meanVoices = result.maxStereo;
            stats->meanLoadMs = 0.2;
            stats->peakLoadMs = 4.0;
            stats->perSecond.assign(static_cast<std::size_t>(r.seconds), 1000);
        }
        log("runStage");
        return result;
    }
    procedure::AudioBaseline runBaseline(const procedure::StageRequest& r, const procedure::CancelFlag&) override {
        baselineRequests.push_back(r);
        log("runBaseline");
        if (baselineLostFor.empty()) return baseline;
        engineGone = true;
        procedure::AudioBaseline lost;
        lost.frames = r.frames;
        lost.reason = baselineLostFor;
        lost.lost = true;
        return lost;
    }
    void cleanup(const procedure::RunConfig&) override {
        log("cleanup");
        ++cleanups;
    }
    void stopEngine(const procedure::RunConfig&) override { log("stopEngine"); }
    std::string audioApi() const override { return {}; }
    std::uint32_t bufferFrames() const override { return 0; }
    std::int32_t latencyMs() const override { return 0; }
    bool hasFixedBuffer() const override {
        const_cast<ScriptedExecutor*>(this)->log("hasFixedBuffer");
        return fixedBuffer;
    }

    std::size_t count(const std::string& call) const { return std::count(calls.begin(), calls.end(), call); }

private:
    void log(const std::string& call) {
        calls.push_back(call);
        if (!throwAt.empty() && call.rfind(throwAt, 0) == 0) throw std::runtime_error(thrown);
        if (cancel == nullptr || call.rfind(cancelAt, 0) != 0 || cancelAt.empty()) return;
        if (cancelAt == "runStage" && requests.size() < cancelAfterRuns) return;
        cancel->store(true);
    }
};

}  // namespace sonnarius::fixtures
