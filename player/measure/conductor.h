#pragma once
#include <array>
#include <atomic>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "common/mutex.h"
#include "platform/file_lock.h"
#include "platform/ready_output.h"
#include "player/measure/callback_sample.h"
#include "player/measure/file_protocol.h"
#include "player/measure/run_record.h"
#include "player/measure/series_clock.h"
#include "player/measure/series_file.h"
#include "player/measure/series_piece.h"
#include "player/measure/series_plan.h"
#include "player/measure/speed_search.h"
#include "player/midifile/key_counters.h"
#include "player/midifile/midi_file.h"
#include "player/notes/note_routes.h"

// The series conductor: one load-test series inside the player. It holds the plan, the MIDI
// piece and the configurations to test; the audio worker drives it every 25 ms (`tick`), hands it
// every callback record to judge and applies the configurations it asks for; the output thread
// plays the piece through its playback driver. It writes every series file into the plan's `out`
// folder and, under "control=1", answers the launcher's requests there.
//
// Threads: everything runs on the audio worker unless a function says otherwise. The output
// thread runs driveBlock, hashOutput and the step readers and shares only atomics with the rest;
// the banner thread calls status and reportDisturbance, each under its own mutex.
namespace sonnarius::measure {

enum class SeriesPhase : std::uint32_t {
    init = 0,
    config = 1,    // a configuration waits to be applied
    applying = 2,  // the audio worker applies it
    settle = 3,
    play = 4,
    drain = 5,
    pause = 6,
    finished = 7,
    failed = 8,
};
// "init", "config" (also for applying), "settle", "play", "drain", "pause", "finished", "failed".
const char* seriesPhaseName(SeriesPhase phase);

// The engine counters every series file lists, in their fixed order. Names beginning with "info_"
// only inform; a change of any other one during a run fails it.
inline constexpr std::size_t kSeriesCounterCount = 35;
// Requests read while a run plays wait their turn; beyond this many they are refused at once.
inline constexpr std::size_t kMaxWaitingRequests = 64;
// The file in the out folder whose lock a series holds while it runs, so that a second host given
// the same folder refuses it instead of writing over the first one's files.
inline constexpr const char* kSeriesLockFile = "series.lock";
extern const std::array<const char*, kSeriesCounterCount> kSeriesCounterNames;
std::vector<std::string> seriesCounterNames();

// Where the playback driver presses and releases keys: the organ's key input for one block.
// Output thread, inside the block.
class KeyEventSink {
public:
    virtual ~KeyEventSink() = default;
    virtual void setKey(std::int32_t manual, std::int32_t note, bool down) noexcept = 0;
};

struct Disturbance {
    std::int64_t monotonicNs = 0;
    std::int64_t wallTime100ns = 0;
};

struct ConductorSetup {
    SeriesPlan plan;
    std::vector<std::string> counterNames;  // usually seriesCounterNames()
    // The counters' current values in the names' order; empty: no counter is judged.
    std::function<std::vector<std::uint64_t>()> counterSnapshot;
    // Empties the file cache: "ok" or what failed; empty: "unsupported".
    std::function<std::string()> cacheFlush;
    const SeriesClock* clock = nullptr;  // null: the system clocks
    // What the series must say at once, beside its files (a series file it could not write): the
    // host's terminal and start log. Empty: nothing said.
    std::function<void(const std::string&)> say;
    // The organ's manuals, against whose compasses the piece is judged as it plays on the plan's
    // manuals; empty: each plan manual runs 36..96.
    std::vector<notes::ManualCompass> organManuals;
    // The plan's piece as the host's start read and judged it (readSeriesPiece); empty: read here.
    std::optional<SeriesPiece> piece;
};

class Conductor {
public:
    // What the banner shows; copied under the status mutex.
    struct Status {
        std::string mode, label, phase, message;
        std::uint32_t workers = 0, ioWorkers = 0, buffer = 0, run = 0, runs = 0, stereo = 0, bestStereo = 0,
                      disturbances = 0, progressIndex = 0, progressTotal = 0;
        double speed = 0.0, bestSpeed = 0.0;
        bool finished = false, failed = false;
    };

    // Reads the piece, creates the out folder, takes its lock (held until the conductor goes) and
    // creates the series files. A MIDI file that cannot be played (also one that is not a regular
    // file) fails the series at once: its state.json and FAILED.txt say why. A folder that cannot
    // be made, or one whose lock another host holds, throws std::runtime_error naming it (and the
    // holder's process).
    explicit Conductor(ConductorSetup setup);
    ~Conductor();
    Conductor(const Conductor&) = delete;
    Conductor& operator=(const Conductor&) = delete;

    // ---- Audio worker thread ----
    // In phase config: the selected configuration, and the phase moves to applying.
    bool takeConfiguration(std::uint32_t& workers, std::uint32_t& buffer);
    std::uint32_t currentIoWorkers() const;
    // After every (re)start of the output, before reportConfiguration.
    void setBlockTiming(std::int64_t frequency, std::uint32_t blockFrames, std::uint32_t sampleRate);
    void reportConfiguration(bool ok, const std::string& message);
    // The 25 ms step of the phase machine.
    void tick();
    // Every way the host ends (a signal, an output that stopped, an error) before the series did:
    // the run that plays is recorded in runs.csv with `reason` (and under the launcher answered),
    // every request not played is answered, summary.json holds the finished configurations, and
    // the series fails with `reason` (state.json, FAILED.txt). Nothing once finished or failed.
    void end(const std::string& reason);
    // Moves the disturbances marked since into the series' table and trace: every tick, every
    // end, and once more after the banner let go of the conductor (also after the series ended,
    // while the player plays on: the table and trace stay open in place).
    void writeDisturbances();
    bool ended() const { return phase_ == SeriesPhase::finished || phase_ == SeriesPhase::failed; }
    // One queued callback record, in queue order.
    void judgeCallback(const CallbackSample& record);
    // The telemetry ring's total drop count.
    void setTelemetryDropped(std::uint64_t dropped) { telemetryDropped_ = dropped; }
    // Raises the run's processor maxima (percent) while a run is measured.
    void raiseCpuMaxima(double systemPercent, double processPercent);
    // Called with the variant of each triple when the plan lists variants; may be empty.
    void setRenderVariant(std::function<void(std::uint32_t)> callback) { renderVariant_ = std::move(callback); }
    bool runActive() const { return runActive_; }
    SeriesPhase phase() const { return phase_; }
    double secondsInPhase() const;
    const SeriesPlan& plan() const { return plan_; }
    const std::vector<RunRecord>& runs() const { return runs_; }
    const RunRequest& request() const { return request_; }
    std::uint32_t latestStereo() const { return latestStereo_; }
    // Key presses the playback driver has sent since the conductor was made (any thread).
    std::uint64_t keyPresses() const { return presses_.load(std::memory_order_relaxed); }
    std::uint32_t latestPipes() const { return latestPipes_; }

    // ---- Banner thread ----
    Status status() const;
    void reportDisturbance(const Disturbance& disturbance);
    // A disturbance at this moment of the conductor's clocks: what the banner's button and a
    // script post alike.
    void markDisturbance() { reportDisturbance({clock_->monotonicNs(), clock_->wallTime100ns()}); }

    // ---- Output thread ----
    static constexpr std::int64_t kNoBlockEntry = INT64_MAX;
    // Once per output block before it is rendered: the run's key events. `entryNs`, the block's
    // callback entry on the series clock, keeps a run's first events out of a callback that
    // entered before the run started (such a callback is not judged); without it the block plays
    // whatever run was started last.
    void driveBlock(std::uint64_t frames, std::uint32_t sampleRate, KeyEventSink& sink,
                    std::int64_t entryNs = kNoBlockEntry) noexcept;
    // The block's interleaved samples (frames × 2), before device conversion and muting.
    void hashOutput(const float* values, std::size_t count) noexcept;
    // The same over two channel arrays, in interleaved order.
    void hashOutputPlanar(const float* left, const float* right, std::size_t frames) noexcept;
    std::uint32_t lastStepUs() const noexcept { return lastStepUs_.load(std::memory_order_relaxed); }
    std::uint32_t lastNoteUs() const noexcept { return lastNoteUs_.load(std::memory_order_relaxed); }
    // The speed the driver plays (percent); read by the host simulator's load script.
    double driverSpeed() const noexcept { return driverSpeed_.load(std::memory_order_relaxed); }

private:
    struct Configuration {
        std::uint32_t workers = 0, buffer = 0, ioWorkers = 0;
    };
    // The judging state of the current run, reset by startRun.
    struct Judging {
        bool failureNoted = false;
        std::string firstFailure;
        bool havePrevious = false;
        std::uint64_t lastSequence = 0;
        // Every callback of the run, and those judged (a hold's pressing and release are not).
        std::uint64_t callbacks = 0, judged = 0;
        std::uint64_t overBudget = 0, failedCallbacks = 0, telemetryGaps = 0;
        double peakPermille = 0.0, maxWindowMean = 0.0;
        std::uint32_t maxStereo = 0, maxPipes = 0;
        std::int64_t firstEntryTicks = 0;
        std::int64_t second = -1;
        std::uint32_t overInSecond = 0;
        double allowedOverBudget = 0.0;
        double windowSum = 0.0;
        std::uint32_t windowCount = 0, windowStereo = 0;
        std::array<std::uint64_t, 5> causes{};
        std::array<std::uint32_t, 32> stragglers{};
        std::vector<std::uint64_t> startSnapshot;
        std::vector<std::uint64_t> endOfEventsSnapshot;
        bool haveEndOfEvents = false;
        std::uint64_t droppedAtStart = 0;
        // Trace accumulators since the last "sec" row.
        double secondPeak = 0.0, secondWindowMax = 0.0;
        std::uint32_t secondOver = 0;
        double lastTraceSecond = 0.0;
        // Per-callback tracing.
        std::int64_t previousEntry = 0;
        std::uint64_t previousPosition = 0;
        std::int64_t releaseFirstEntry = 0;
    };

    std::int64_t now() const { return clock_->monotonicNs(); }
    // The selected configuration, or the last one once all are done; zeros without any.
    Configuration currentConfiguration() const;
    void writeState(const std::string& message);
    void enterPhase(SeriesPhase phase, const std::string& message);
    void fail(const std::string& text);
    void startRun();
    void readRequests();
    void takeRequest(const RunRequest& request);
    void quit();
    void refuseRequest(const RunRequest& request, const std::string& reason);
    // Takes the out folder's lock; throws naming the folder and the holder when another has it.
    void lockOutFolder();
    // The judging window (conductor_window.cpp): a run judges only callbacks that entered at or
    // after its start, and the first run after an output restart starts once the output has
    // settled, so neither the callbacks before a run nor the restart's dropouts fall into it.
    bool judgedInRun(const CallbackSample& record) const;
    void noteOutputRestart();
    void noteCallbackOutsideRun();
    bool outputSettled();
    std::uint64_t outputDropouts() const;
    void writeRunResult(const RunRecord& record);
    void writeFailureResult(const std::string& reason);
    void answerWaiting(const std::string& reason);
    // `ownFile`: a refusal that must not take the answer of its seq (refused-<seq>-<n>.txt).
    void answerFailure(std::uint32_t seq, const std::string& reason, bool ownFile = false);
    // Writes a request's answer: "result-<seq>.txt", or "refused-<seq>-<n>.txt" (n: the requests
    // read so far) when that seq was answered already or `ownFile` asks for it. The empty string,
    // or what failed.
    std::string writeAnswer(std::uint32_t seq, const std::string& text, bool ownFile = false);
    std::string writeExchange(const std::string& name, const std::string& text);
    // Series files: a write that failed is said at once and ends the run; the series fails unless
    // the launcher drives it (it answers the request and stays usable).
    void checkWrites();
    void writeFailed(const std::string& what);
    // Under the launcher: an exchange file (ready.txt, an answer, windows-<seq>.csv, state.json)
    // that could not be written leaves the host unable to do its part, so the series ends with
    // the failure (its run recorded, its requests answered where the folder still takes it) and
    // the player, which ends a failed launcher series, with it; said once.
    void exchangeFailed(const std::string& what);
    void writeSeries(const std::string& name, const std::string& text);
    // A stand-alone series' files grow under temporary names of their own (staged). Each part goes
    // in place as it ends: a run's tables when the run ends. With the first of them the earlier
    // series in the folder goes, its mark first, and the tables that sum the runs (runs.csv,
    // trace.csv, disturbances.csv) go in place and grow there; until then the earlier series stays
    // whole, and a series killed before its first run leaves it so (its files go with the next
    // series' start). summary.json, whose presence says the series' files are of one series and
    // ended, goes in last, when the series ends.
    bool stagesParts() const { return !plan_.control && !movedInPlace_; }
    bool stagesSummingFiles() const { return stagesParts() && !claimed_; }
    // A closed staged file joins the parts to put in place.
    void keepStaged(SeriesFile& file);
    // The closed parts in place, the earlier series' files gone before the first (a stand-alone
    // series; a launcher's series writes in place).
    void placeFinishedParts();
    // The earlier series' files this one does not write again: its mark first.
    std::vector<std::filesystem::path> earlierSeriesFiles(const std::vector<platform::SetMember>& members) const;
    // The set in place: what placeFinishedParts did, then the last parts, FAILED.txt, and
    // summary.json last.
    void moveSeriesInPlace();
    // What an ending at once (a second signal) writes of the series now: FAILED.txt and state.json
    // with why, then summary.json with the configurations finished, once a part of the series is
    // in its folder; said with where. After each part and each configuration.
    void offerReady();
    // Runs `write` (a write into the series' folder) so that an ending at once never meets it half
    // done; false when the ending took the folder over. The series' own last writes run through
    // ready_.finish, inside which this runs `write` directly.
    bool guarded(const std::function<void()>& write);
    // The series' end (fail, finish, quit): its last writes, after which an ending at once writes
    // nothing of it.
    void finishWrites(const std::function<void()>& write);
    // What refuses the series before anything is written: a file it writes that is one of the
    // run's inputs (the plan, its piece); empty when none.
    std::string outputsThatAreInputs() const;
    std::string callbackFileName(const char* kind) const;
    void traceSecond();
    void checkCounters();
    void finishRun(const std::string& reason);
    // The run's record, appended to the runs and runs.csv; the run is over. `filesWhole` turns false
    // when a series file of the run could not be written.
    RunRecord recordRun(const std::string& reason, bool& filesWhole);
    void dropCallbackFiles();
    void noteFailure(const std::string& text);
    std::string describeSlowCauses() const;
    double loadPermille(const CallbackSample& record) const;
    std::string callbackTime(const CallbackSample& record) const;
    bool isInfoCounter(std::size_t index) const;
    void beginSpeedSearch();
    void finishTriple();
    void finishConfiguration();
    void writeSummary();
    void raiseStop() { stop_.store(1, std::memory_order_release); }
    // Output thread.
    void releaseMidiKeys(KeyEventSink& sink) noexcept;
    void releaseHoldKeys(KeyEventSink& sink) noexcept;
    void sendKey(KeyEventSink& sink, std::int32_t manual, std::int32_t note, bool down) noexcept;
    void drivePiece(std::uint64_t frames, std::uint32_t rate, KeyEventSink& sink) noexcept;
    void driveHold(std::uint64_t frames, std::uint32_t rate, KeyEventSink& sink) noexcept;

    // Inputs.
    SeriesPlan plan_;
    std::vector<std::string> names_;
    std::function<void(std::uint32_t)> renderVariant_;
    std::function<std::vector<std::uint64_t>()> counterSnapshot_;
    std::function<std::string()> cacheFlush_;
    std::function<void(const std::string&)> say_;
    SystemSeriesClock systemClock_;
    const SeriesClock* clock_;
    midifile::MidiSequence piece_;

    // Configurations.
    std::vector<Configuration> configurations_;
    std::size_t selected_ = 0;

    // Phase and the current run.
    SeriesPhase phase_ = SeriesPhase::init;
    std::string message_;
    std::int64_t phaseStart_ = 0, runStart_ = 0;
    std::uint32_t triple_ = 0, run_ = 0;
    std::uint64_t tripleIndex_ = 0;
    std::uint32_t variant_ = 0;
    double speed_ = 0.0;
    double runSeconds_ = 0.0;
    bool runActive_ = false;
    bool holdMode_ = false;
    std::uint32_t heldKeys_ = 0;  // the keys the run's hold presses
    bool idleRun_ = false;        // the run plays nothing: a failure does not end it
    std::string flushText_ = "not requested";
    std::string lastConfigurationMessage_;
    bool configurationOk_ = false;  // the configuration in use was applied
    // Launcher-controlled: the configuration last applied, and whether the one being applied
    // restores it after a request's configuration was refused.
    std::size_t applied_ = SIZE_MAX;
    bool restoring_ = false;
    // Settling after an output restart: since when, the dropout count last seen and since when it
    // stayed, and the callbacks seen since then.
    bool restartSettling_ = false;
    std::int64_t restartAt_ = 0, quietSince_ = 0;
    std::uint64_t settleDropouts_ = 0, settleCallbacks_ = 0;
    Judging judging_;
    std::uint32_t latestStereo_ = 0, latestPipes_ = 0;
    std::uint64_t telemetryDropped_ = 0;
    double runCpuSystem_ = 0.0, runCpuProcess_ = 0.0;
    std::vector<RunRecord> runs_;

    // Search and best values.
    std::optional<SpeedSearch> search_;
    bool triplePassed_ = true;
    std::uint32_t tripleStereo_ = 0;
    double tripleCpuSystem_ = 0.0, tripleCpuProcess_ = 0.0;
    double configBestSpeed_ = 0.0, configCpuSystemAtBest_ = 0.0, configCpuProcessAtBest_ = 0.0;
    std::uint32_t configBestStereo_ = 0;
    double seriesBestSpeed_ = 0.0;
    std::uint32_t seriesBestStereo_ = 0;
    double previousBestPass_ = 0.0;
    std::vector<std::string> configurationObjects_;

    // Block timing.
    std::int64_t frequency_ = 0;
    std::uint32_t blockFrames_ = 0, sampleRate_ = 0;
    double budgetTicks_ = 0.0;

    // Launcher exchange.
    RunRequest request_;
    std::vector<DspWindow> windows_;
    std::deque<RunRequest> waiting_;  // read while a run played, in their order
    std::set<std::uint32_t> answered_;  // seqs whose result file exists: never written again
    std::uint32_t requestsRead_ = 0;
    // The request file that stayed after it was read (it could not be removed), as it was then.
    struct RequestFile {
        std::uint64_t device, inode, mode;
        std::int64_t size, modified, modifiedNs, changed, changedNs;
        bool operator==(const RequestFile&) const = default;
    };
    std::optional<RequestFile> keptRequest_;
    // A request read while it was not whole (written in place, its writer not done): the file as
    // it was then and since when it has stayed so.
    struct UnfinishedRequest {
        RequestFile file;
        std::int64_t since = 0;
    };
    std::optional<UnfinishedRequest> unfinishedRequest_;
    std::string writeFailure_;  // the first series file that could not be written, while a run plays
    // Whole-file writes (state.json, summary.json, ...) that failed, not said yet; each text is
    // said once.
    std::vector<std::string> pendingWriteErrors_;
    std::vector<std::string> pendingExchangeErrors_;  // state.json under the launcher
    bool exchangeEnding_ = false;                     // exchangeFailed is ending the series
    std::set<std::string> saidFailures_;

    // Held for the conductor's life: no other host writes this folder meanwhile.
    platform::FileLock outLock_;
    // What an ending at once still writes of the series; the series' own writes pass through it.
    // Before the files, which flush through it as they go.
    platform::ReadyOutput ready_;
    bool holding_ = false;  // inside ready_'s hold or finish (audio worker)
    // Files kept open.
    SeriesFile runsCsv_, trace_, callbackFile_, releaseFile_, disturbancesFile_;
    // A stand-alone series' closed parts not in place yet, and summary.json and FAILED.txt as they
    // will be, until the series ends.
    std::vector<platform::SetMember> staged_;
    std::string pendingSummary_, pendingFailure_;
    bool claimed_ = false;      // the earlier series went: this one's parts are in the folder
    bool movedInPlace_ = false;
    bool folderReady_ = false;  // this series made or took its folder: it may write there

    // Banner support.
    mutable Mutex statusMutex_;
    Status status_;
    mutable Mutex disturbanceMutex_;
    std::vector<Disturbance> pendingDisturbances_;
    std::atomic<std::uint32_t> disturbanceCount_{0};
    std::atomic<std::uint32_t> statusStereo_{0};  // the latest record's, for the banner's refresh

    // Shared with the output thread.
    std::atomic<std::uint64_t> generation_{0};
    std::atomic<std::int64_t> runStartNs_{0};  // the run's start, for the driver
    std::atomic<std::uint8_t> stop_{1};
    std::atomic<std::uint8_t> eventsDone_{0};
    std::atomic<std::uint8_t> steady_{0};
    std::atomic<double> driverSpeed_{0.0};
    std::atomic<double> driverRunSeconds_{0.0};
    std::atomic<std::uint32_t> driverManuals_{0};
    std::atomic<std::uint32_t> driverHold_{0};
    std::atomic<std::uint64_t> stepSum_{0}, stepCount_{0}, stepMax_{0}, noteSum_{0};
    std::atomic<std::uint32_t> lastStepUs_{0}, lastNoteUs_{0};
    std::atomic<std::uint64_t> outputHash_{0};
    std::atomic<std::uint64_t> outputHashGeneration_{0};
    std::atomic<std::uint64_t> presses_{0};
    std::uint64_t pressesAtStart_ = 0;

    // Output thread only.
    std::uint64_t lastGeneration_ = 0;
    bool eventsActive_ = false;
    double elapsed_ = 0.0;
    std::size_t nextEvent_ = 0;
    double loopOffset_ = 0.0;
    midifile::KeyCounters pieceKeys_;  // the piece's held keys
    std::uint32_t activeManuals_ = 0;
    std::uint32_t holdKeys_ = 0, holdPressed_ = 0;
    double holdSteadyAt_ = -1.0;
    double blockRunSeconds_ = 0.0;
    double blockSpeed_ = 0.0;
    std::uint64_t hashState_ = 0;
    std::uint32_t hashCount_ = 0, hashLimit_ = 0;
    std::uint64_t hashGeneration_ = 0;
    std::uint64_t noteNs_ = 0;  // key-event time of the current block
};

// The conductor of a plan, as the audio worker makes it.
std::unique_ptr<Conductor> makeSeriesConductor(ConductorSetup setup);

}  // namespace sonnarius::measure
