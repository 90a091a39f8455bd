#pragma once
#include <array>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "common/reference_run.h"
#include "launcher/pack/pack_rate.h"
#include "launcher/procedure/system_info.h"

// The plain value records the launcher's test procedure exchanges: a run's configuration and plan,
// the fixed numbers that steer it, one stage run's request and result, the records the procedure
// keeps, the disk figures, the progress message and the final result. Texts are UTF-8; they hold no
// resources besides strings and vectors and are copied between the window and test threads.
namespace sonnarius::procedure {

// Engine configurations, passed unchanged from the procedure through an executor to the host.
inline constexpr const char* kModeAllRam = "allram-snc2";
inline constexpr const char* kModeHold = "allram-hold";
inline constexpr const char* kModeStreaming = "streaming-snc2";
inline constexpr const char* kQualityA = "A";
inline constexpr const char* kQualityB = "B";

// Status of a test result.
inline constexpr std::int32_t kStatusMeasured = 0;
inline constexpr std::int32_t kStatusSkipped = 1;  // also "not applicable" and the initial value
inline constexpr std::int32_t kStatusFailed = 2;
inline constexpr std::int32_t kStatusCancelled = 3;

// The block size a test plays in unless the user picks another driver buffer (a second run of the
// engine tests plays at twice it): the one a reference run plays in without a series plan.
inline constexpr std::uint32_t kDefaultBlockFrames = kReferenceBlockFrames;

// The playback speeds the host plays, in percent of the piece's tempo: it refuses a request outside
// them, so a search whose model asks for more plays at the fastest.
inline constexpr double kSlowestSpeedPercent = 0.1;
inline constexpr double kFastestSpeedPercent = 10000.0;

struct TestPlan {
    std::vector<std::uint32_t> workerCounts;  // ascending, unique, each at least 1
    std::uint32_t frames = kDefaultBlockFrames;
    std::uint32_t doubledFrames = 2 * kDefaultBlockFrames;
    double testDataGb = 0.0;  // GiB
    // What a test leaves free on its drive at the least (GiB): a write that would take more is
    // not started.
    double diskReserveGb = 2.0;
    std::uint32_t poolSlots = 4096;
    bool engineTests = false;     // tests 4 to 7 and 9
    bool streamingTests = false;  // test 8
    std::string engineSkipReason;
    std::string streamingSkipReason;
    double stageSeconds = 20.0;
    bool hasAudioDevice = false;
};

// The test organ's sample rate, the data pack's: every host plays at it (an output at another rate
// is refused).
inline constexpr std::int32_t kTestSampleRate = pack::kPackRateHz;

struct EngineResult;

struct RunConfig {
    std::string deviceLine;     // empty with the simulation
    std::string containerPath;  // the test container, also the simulation's real test file
    std::int32_t sampleRate = kTestSampleRate;
    TestPlan plan;
    SystemInfo system;
    std::int32_t language = 1;  // 0 German, otherwise English
    // Where an executor says what it meets beside the result (a second test it cannot keep off
    // the drive, a server period it cannot record, a work folder it cannot remove), in English:
    // the launcher's terminal, in its language. Called on the test thread. Empty: unsaid.
    std::function<void(const std::string& line)> notice;
    // The result as it would stand were the test to end now, given each time a test of it ends
    // (the writing, the idle run, each polyphony test, the doubled buffer, the held keys, the
    // drive's reads, the streaming), so that a report of what was finished can be kept ready.
    // Called on the test thread. Empty: none.
    std::function<void(const EngineResult& soFar)> finishedSoFar;
};

struct PlanLimits {
    double reserveMaxGb = 3.0;
    double reserveMinGb = 1.0;
    double engineBaseGb = 1.3;
    double slotKiB = 161.0;
    double minDataGb = 2.0;
    double maxDataGb = 10.8;
    double streamingRamFactor = 0.35;
    double streamBudgetFactor = 0.18;
    // Free space a test leaves on its drive (GiB), beside what it writes.
    double diskHeadroomGb = 2.0;
    // What a test writes beside its test data (GiB): the player and the piece, the organ
    // documents, the run folders with their answers, traces and logs.
    double workFilesGb = 0.5;
    std::uint32_t maxWorkers = 64;
    std::uint32_t frames = kDefaultBlockFrames;
    std::uint32_t doubledFrames = 2 * kDefaultBlockFrames;
    double stageSeconds = 20.0;
};

struct ProcedureSettings {
    std::array<double, 3> seriesLoadFactors{0.3, 0.45, 0.6};
    double extendBelowLoad = 0.4;
    double confirmSpeedFactor = 0.97;
    std::int32_t confirmRepeats = 1;
    double refineTolerance = 0.15;
    std::int32_t refineRuns = 3;
    double startSpeed = 10.0;
    std::int32_t manuals = 3;
    std::int32_t firstRunRetries = 6;
    double voicesDropFactor = 0.8;
    double recommendFactor = 0.8;
    double doubledBufferGain = 1.1;
    std::array<double, 3> streamingLoadFactors{0.5, 0.75, 0.9};
    double streamingExtraRuns = 3.0;
    double smallSystemVoices = 1000.0;
    double holdStartDivisor = 2.5;
    double holdSeconds = 10.0;
    double holdGrowth = 0.1;
    double holdShrink = 0.85;
    double holdFineStep = 0.03;
    double holdRestartFactor = 0.9;
    std::int32_t holdSweepCount = 3;
    std::int32_t holdRunsPerSweep = 14;
};

// The host settings of the engine executor.
struct EngineSettings {
    std::string workFolder;
    std::string hostProgram;
    std::string midiFile;
    std::string asioDriver;
    std::string api = "asio";  // also "wasapi" or "mme"
    std::string audioDevice;
    std::int32_t latencyMs = 20;
    std::int32_t containerThreads = 0;  // 0: one per hardware thread
    std::string extraArguments;
    bool pinWorkers = false;
    bool profileNoteStart = false;
    bool traceCallbacks = false;
    bool noAbort = false;
    std::int32_t windEffectPercent = -1;  // -1: leave the organ unchanged
    std::int32_t couplingStrengthPercent = -1;
    bool holdStreaming = false;
    double pitchCents = 4.0;
    std::string givenContainer;
    std::string givenOrganBase;
    std::string givenKeyHex;
    // Copies of complete ranks per manual in the held-keys organ; quick developer runs use fewer.
    std::int32_t holdRanksPerManual = 40;
};

struct StageRequest {
    std::string mode = kModeAllRam;
    std::string quality = kQualityA;
    std::uint32_t workers = 1;
    std::uint32_t frames = kDefaultBlockFrames;
    double speed = 10.0;  // playback speed of the test piece; 100 in hold runs
    double seconds = 20.0;
    std::int32_t manuals = 0;   // 0: all
    std::int32_t heldKeys = 0;  // hold runs only
    bool idle = false;          // the audio baseline: nothing is played
};

// The audio path measured with nothing playing, for as long as a stage run, through the same host
// and judging, before the engine tests: what the computer's own audio timing allows. When it drops
// periods, every engine figure is limited by it rather than by the organ.
struct AudioBaseline {
    bool measured = false;         // the idle run was played and answered
    std::uint32_t frames = 0;      // the output's period
    double seconds = 0.0;          // how long it ran
    std::uint64_t callbacks = 0;   // callbacks judged
    std::uint64_t dropouts = 0;    // periods the output dropped
    std::uint64_t overBudget = 0;  // callbacks longer than their period
    double peakPermille = 0.0;     // the slowest callback, per mille of its period
    bool pass = false;             // the idle run passed the judging
    std::string reason;            // the host's failure text
    double askedSeconds = 0.0;     // how long it was asked to play; 0 unknown
    std::uint64_t periods = 0;     // the output's periods in the time it ran; 0 unknown
    // The host did not finish the idle run (its engine was lost; `reason` says why): nothing was
    // measured, and the test it belongs to did not run to its end.
    bool lost = false;
    // The engine the idle run was to play on did not start (`reason` says why): nothing was played,
    // and the test it belongs to did not run to its end.
    bool notStarted = false;
};

struct LoadWindow {
    double voices = 0.0;  // sounding stereo voices
    double load = 0.0;    // share of the audio period used
};

struct StageResult {
    double speed = 0.0;
    double maxStereo = 0.0;
    std::vector<LoadWindow> windows;
    bool pass = false;
    // Why a run failed: the host's own words ("output_dropouts=3; DSP peak 1204 permille") or the
    // executor's ("engine did not answer within 240 s"); empty for a pass.
    std::string reason;
    std::uint32_t maxSlots = 0;        // the player's voice slots in use at most (the host's max_pipes)
    std::uint64_t stolenOrRefused = 0;  // voices the player stole and notes it refused during the run
    // The run got no answer from the engine: it ended, froze or showed a box, or none was running
    // (`reason` says why). Nothing was measured, and the engine is gone until the next load.
    bool engineLost = false;
};

struct StreamStats {
    double loadsPerSecond = 0.0;
    double meanVoices = 0.0;
    std::uint64_t mainMisses = 0;
    std::uint64_t releaseMisses = 0;
    double meanLoadMs = 0.0;
    double peakLoadMs = 0.0;  // 0 when not reported
    std::vector<std::int32_t> perSecond;
};

struct RunPoint {
    std::string mode = kModeAllRam;
    std::string quality = kQualityA;
    std::uint32_t workers = 0;
    std::uint32_t frames = 0;
    double speed = 0.0;  // the speed played; in hold runs the held keys
    double maxStereo = 0.0;
    double meanLoad = 0.0;
    double maxLoad = 0.0;
    bool pass = false;
    bool anchor = false;  // confirmation runs and the first run of each hold sweep
    std::int32_t manuals = 0;
};

struct StageRun {
    std::string mode = kModeAllRam;
    std::string quality = kQualityA;
    std::uint32_t workers = 0;
    std::uint32_t frames = 0;
    std::int32_t status = kStatusSkipped;
    std::string reason;
    double value = 0.0;  // estimated highest stereo voice count within the period
    double speed = 0.0;
    bool measured = false;  // value rests on a passing run near it
    double baseLoad = 0.0;
    double loadPerVoice = 0.0;
    double residualP95 = 0.0;
    double r2 = 0.0;
    double valueRatio = 0.0;
    // The test piece passed at the fastest speed the host plays with room left in the period: the
    // machine's limit lies above `value`, which is then the voices of that run (a lower bound), and
    // `fastestLoad` its mean window load.
    bool lowerBound = false;
    double fastestLoad = 0.0;
    // Copies of each rank of the test organ the search played (1: the organ as it is); a machine
    // that plays more than the piece gives on the organ is measured on a denser one.
    std::uint32_t rankCopies = 1;
    // The failed run that ended the search filled the player's voice pool and lost voices to it:
    // the figure is the pool's, and the processor may play more.
    bool poolCapped = false;
    // The test did not run to its end: its engine was lost, did not start, or its audio server went
    // away (`reason` says why). It measured nothing a reader could rely on.
    bool incomplete = false;
};

struct ReadSecond {
    std::uint32_t reads = 0;
    double mibPerSecond = 0.0;
    double meanLatencyMs = 0.0;
    double maxLatencyMs = 0.0;
};

struct ReadStats {
    std::uint32_t blockKiB = 16;
    std::uint32_t threads = 8;
    std::vector<ReadSecond> perSecond;
    double peakReadsPerSecond = 0.0;
    double steadyReadsPerSecond = 0.0;
    double medianReadsPerSecond = 0.0;
    double meanMiBps = 0.0;
    double p99LatencyMs = 0.0;
    double maxLatencyMs = 0.0;
    std::int32_t collapseSecond = -1;
    std::uint32_t slowSeconds = 0;
    std::uint32_t longestSlowRun = 0;
    bool collapsed = false;
};

struct DiskResult {
    std::uint64_t fileBytes = 0;
    double writeSeconds = 0.0;
    // Test 1's figure: MiB (2^20 bytes) of what was written per second. The name is kept for the
    // records that carry it; the unit is MiB/s wherever it is shown.
    double writeMBps = 0.0;
    std::uint64_t writeBytes = 0;  // what the writing of the test data wrote in writeSeconds
    ReadStats readSmall;  // 16 KiB blocks, 8 threads
    ReadStats readLarge;  // 256 KiB blocks, 4 threads once the test fills it
    bool complete = false;
    std::string error;
};

struct ScalingFit {
    bool valid = false;
    double serialFraction = 0.0;
    double singleWorkerValue = 0.0;
    std::uint32_t kneeWorkers = 1;
};

// Progress stages.
inline constexpr std::int32_t kStageWriting = 0;
inline constexpr std::int32_t kStageReadSmall = 1;
inline constexpr std::int32_t kStageReadLarge = 2;
inline constexpr std::int32_t kStageLoading = 3;
inline constexpr std::int32_t kStageSearch = 4;
inline constexpr std::int32_t kStageConfirm = 5;
inline constexpr std::int32_t kStageStreaming = 6;
inline constexpr std::int32_t kStageHold = 7;
inline constexpr std::int32_t kStageFinished = 8;
// Before anything is written: another load test holds the drive (drive_lock.h).
inline constexpr std::int32_t kStageWaitingForDrive = 9;

struct EngineProgress {
    std::int32_t stage = 0;
    double fraction = 0.0;  // 0..0.995, exactly 1 when finished
    double remainingSeconds = 0.0;
    std::string mode;
    std::string quality;
    std::uint32_t workers = 0;
    std::uint32_t frames = 0;
    std::uint32_t runIndex = 0;
    std::uint32_t runCount = 0;
    double speed = 0.0;
    double lastVoices = 0.0;
    double lastMeanLoad = 0.0;
    std::string lastFailure;       // why the last finished run failed (run_failure.h), empty when it passed
    std::uint32_t rankCopies = 1;  // of the organ the search plays
    bool baselineRun = false;  // the run now is the idle baseline
    AudioBaseline baseline;    // as measured so far (not measured before its run)
    // While the test waits for its drive: the process of the test that holds it (0 unknown) and
    // the seconds waited.
    std::int32_t driveHolder = 0;
    double driveWaitSeconds = 0.0;
};

struct EngineResult {
    AudioBaseline baseline;
    DiskResult disk;
    // Why the disk tests (1 to 3) did not run although nothing failed: no test that needs the test
    // data could run, so none was written. Empty when they ran or failed.
    std::string diskSkipReason;
    // Why the tests that measure the drive (1 to 3 and 8) measured nothing: the test data lies on
    // no drive (a memory file system). Empty where they could measure.
    std::string driveRefusal;
    // The procedure stopped on an error of its own ("the test stopped: ..."): the tests it had not
    // finished failed with it; those it had finished keep their figures. Empty otherwise.
    std::string stoppedReason;
    std::vector<RunPoint> runs;
    std::vector<StageRun> stages;
    ScalingFit scaling;
    std::int32_t streamStatus = kStatusSkipped;
    std::string streamReason;
    bool streamIncomplete = false;  // the streaming test did not run to its end (StageRun::incomplete)
    std::uint32_t streamWorkers = 0;
    std::uint32_t streamFrames = 0;
    double streamMaxPassVoices = 0.0;
    double diskBoundVoices = 0.0;
    double loadsPerVoice = 0.0;
    std::uint64_t mainMisses = 0;
    std::uint64_t releaseMisses = 0;
    double meanLoadMs = 0.0;
    double peakLoadMs = 0.0;
    std::vector<std::uint32_t> streamPerSecond;  // at most 900 entries
    std::int32_t holdStatus = kStatusSkipped;
    std::string holdReason;
    bool holdIncomplete = false;  // the held-keys test did not run to its end (StageRun::incomplete)
    std::uint32_t holdWorkers = 0;
    std::uint32_t holdFrames = 0;
    double holdMedian = 0.0;
    double holdMin = 0.0;
    double holdMax = 0.0;
    double holdRatio = 0.0;
    double voicesPerHeldKey = 0.0;
    std::vector<double> holdSweeps;
    std::uint32_t recWorkers = 0;
    std::uint32_t recFrames = 0;
    double recSerialFraction = 0.0;
    double recValue = 0.0;
    double recVoices = 0.0;
    double usPerVoice = 0.0;
    double recBaseLoad = 0.0;
    bool recLowerBound = false;    // recValue is a lower bound (StageRun::lowerBound)
    bool recPoolCapped = false;    // recValue is capped by the voice pool (StageRun::poolCapped)
    std::string pinMode = "none";  // also "pin0", "pin1"
    double streamValue = 0.0;
    bool smallSystem = false;
    std::int32_t manualsUsed = 3;
    bool cancelled = false;
};

}  // namespace sonnarius::procedure
