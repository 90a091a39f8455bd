#pragma once
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "launcher/procedure/evaluation.h"
#include "launcher/procedure/records.h"
#include "launcher/procedure/run_executor.h"

// One complete load test on the test thread: the executor writes the test data, the polyphony of
// the RAM-resident engine is searched at each planned worker count, the reference worker count is
// derived, then the doubled buffer, the held keys, the disk reads and the streaming engine are
// measured, with a running estimate of the remaining time for the progress display. Everything
// runs on the test thread; the cancel flag is read between and inside the stages.
namespace sonnarius::procedure {

using ProgressCallback = std::function<void(const EngineProgress&)>;

// The entry the test thread calls. `progress` may be empty; `cleanup` is called exactly once. It
// throws nothing: however the test ends (finished, cancelled, a failed stage, an error of its own),
// every test it finished keeps its figure in the result, and the others say why they have none.
EngineResult runProcedure(RunExecutor& executor, const RunConfig& config, const ProgressCallback& progress,
                          const CancelFlag& cancel, const ProcedureSettings& settings);

class Procedure {
public:
    Procedure(RunExecutor& executor, const RunConfig& config, const ProgressCallback& progress,
              const CancelFlag& cancel, const ProcedureSettings& settings);

    EngineResult run();

    // The time model, public for the progress display's tests: seconds of the whole procedure as
    // estimated now, and the seconds already spent.
    double totalSeconds() const { return totalSeconds_; }
    double doneSeconds() const { return doneSeconds_; }

private:
    // Time model.
    double prepareSeconds() const;  // writing the test data: 800 MiB/s, at least 5 s
    static double runSeconds(double playing);  // a run of `playing` seconds with its overhead
    double runSeconds() const;                 // one measured run with its overhead
    double baselineSeconds() const;            // the idle baseline's playing time
    double modeLoadSeconds(const std::string& mode, const std::string& quality) const;
    void estimateTotal();
    double streamingEstimate() const;
    void reportProgress(EngineProgress progress, double seconds);
    void advance(double seconds);
    void beginStage(double estimate);
    // A stage ends: its test is finished, and the result so far is given (noteFinished).
    void endStage();
    // Gives the result so far as the end would make it (the recommendation from what was
    // measured) to RunConfig::finishedSoFar.
    void noteFinished() const;
    bool cancelled() const;

    // Stages.
    // The tests the plan skipped, with its reasons, before anything runs.
    void notePlannedSkips();
    // The tests as planned; an exception out of it ends the test as a failed stage does.
    void runTests();
    // Waits for the drive while another test holds it; false when the wait was cancelled or ended
    // without it (every planned test then failed with why).
    bool awaitDrive();
    // Every planned test could not run for `why` (failed, incomplete); those the plan skipped keep
    // their reasons.
    void failPlannedTests(const std::string& why);
    bool prepare();
    // Reports the loading, loads a fresh engine (its organ's ranks `copies` times) and advances the
    // time; false with `error`.
    bool loadEngine(const std::string& mode, const std::string& quality, std::string& error, std::uint32_t copies = 1);
    // loadEngine, recording a failure where the result shows it.
    bool loadModeStep(const std::string& mode, const std::string& quality);
    // The engine the idle run and the first test play on, and the idle run when it started.
    void firstEngine();
    // The audio path with nothing playing, before the engine series (audio_baseline_stage.cpp).
    void baselineStage();
    void engineSeries();
    // Before a test of the RAM-resident engine: true when its engine is there, loaded afresh where
    // the one before was lost (its host ended or froze); false with `why` when the audio server is
    // gone or the load failed.
    bool engineForNextTest(std::string& why);
    // A test that did not run, with the reason: failed and incomplete.
    StageRun notRunStage(std::uint32_t workers, std::uint32_t frames, const std::string& why) const;
    void chooseReferenceWorkers();
    void doubledBuffer();
    void diskStage();
    // The bytes of test data written (0 when nothing was); `fileBytes` as the disk tests found
    // the file, 0 before they ran.
    std::uint64_t writtenBytes(std::uint64_t fileBytes) const;
    // Test 1's record from what was written and its seconds: no speed where nothing was written or
    // the drive tests were refused.
    void noteWriting(std::uint64_t fileBytes);
    void holdStage();
    void streamingStage();
    EngineResult finish();

    // The RAM-resident engine's polyphony search at `workers` and `frames`: where the test piece
    // runs out at its fastest speed before the machine does (a lower bound), the engine is loaded
    // again with a denser organ and the search played again, as far as the executor can make one.
    StageRun searchEngine(std::uint32_t workers, std::uint32_t frames, double target,
                          const std::vector<double>& factors);
    // The rank copies of the next, denser organ after `search`, or 0 when there is none to try.
    std::uint32_t denserCopies(const StageRun& search) const;

    // Judging (run_judging.cpp, the only caller of the executor's runs). Every run of every kind (the searches' first runs, retries,
    // extensions, confirmations and refinements on the organ as it is and on a denser one, the
    // doubled buffer's, the idle baseline, the streaming calibration and runs, the held keys) is
    // judged by `judgeRun` and by nothing else: a run the host did not finish is never a figure,
    // and it leaves its test incomplete; a run the cancel flag broke off leaves it cancelled.
    enum class RunVerdict { figure, lost, cancelled };
    RunVerdict judgeRun(bool engineLost, const std::string& reason);
    // Plays one stage run and judges it: its result when it is a figure, else nothing (the test's
    // state says why). Brings the request's speed into the host's range first, so the caller
    // records what was played.
    std::optional<StageResult> playRun(StageRequest& request, EngineProgress& progress, StreamStats* stats);
    // Plays the idle run of the audio baseline and judges it; not measured where it gave no figure.
    AudioBaseline playIdleRun(const StageRequest& request);
    // A test begins: no run of it was lost or broken off yet.
    void beginTest();
    // A test ends: where a run of it was broken off by the cancel flag it was cancelled, else where
    // a run of it was lost it failed and did not run to its end, with that run's reason, whatever
    // its runs before measured. Otherwise the result stands as its stage made it.
    StageRun closeTest(StageRun stage) const;
    void closeTest(std::int32_t& status, std::string& reason, bool& incomplete) const;

    // Polyphony search.
    StageRun runMeasurement(const std::string& mode, const std::string& quality, std::uint32_t workers,
                            std::uint32_t frames, double target, std::vector<double>& factors);
    void recordRun(const StageRequest& request, const StageResult& result, bool anchor);
    std::int32_t searchManuals();
    // The passing run at the fastest speed with the most voices, when no run of the search failed:
    // then the piece, not the machine, ended the search. Null otherwise.
    static const SearchPoint* fastestPassOnly(const std::vector<SearchPoint>& points);
    // The search's result from its final estimate (a lower bound where `fastestPassOnly` says so).
    StageRun measuredStage(StageRun stage, const SearchState& state) const;
    // Why the stage that just ended failed: the last failing run's reason since the stage began.
    std::string failureReason() const;
    static StageRequest stageRequest(const std::string& mode, const std::string& quality, std::uint32_t workers,
                                     std::uint32_t frames, double seconds, std::int32_t manuals);
    static EngineProgress stageProgress(std::int32_t stage, const std::string& mode, const std::string& quality,
                                        std::uint32_t workers, std::uint32_t frames);

    std::string text(unsigned id) const;

    RunExecutor& executor_;
    const RunConfig& config_;
    const ProgressCallback& progress_;
    const CancelFlag& cancel_;
    const ProcedureSettings settings_;
    EngineResult result_;

    double totalSeconds_ = 0.0;
    double doneSeconds_ = 0.0;
    bool stageActive_ = false;
    double stageEndSeconds_ = 0.0;

    std::uint32_t referenceWorkers_ = 0;
    std::uint32_t rankCopies_ = 1;     // of the RAM-resident engine's organ, as loaded now
    std::int32_t currentManuals_ = 0;  // 0 until the first search sets it
    double writeSeconds_ = 0.0;
    std::uint64_t writeBytes_ = 0;  // what the test data's writing wrote; 0 unknown
    std::string lastFailure_;  // the reason of the latest failed run (run_failure.h)
    // The test now running: why a run of it was lost (empty while none was), and whether the cancel
    // flag broke one off.
    std::string lostRun_;
    bool runBrokenOff_ = false;
    std::vector<std::pair<std::uint32_t, double>> series_;  // (workers, value) of successful searches
};

}  // namespace sonnarius::procedure
