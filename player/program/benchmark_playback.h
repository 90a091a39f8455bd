#pragma once
#include <array>
#include <atomic>
#include <cstdint>
#include <optional>
#include <vector>

#include "player/engine/voice/voice_start_sections.h"

// The benchmark's fixed plan (six lead-in stages of 3 s, then the MIDI-file stage when a file is
// played, then the end), the per-stage block statistics and the log of slow blocks (the MIDI file's
// keys are PieceKeys'). All of it runs in the block on the output thread; every table is
// allocated when the benchmark is set up.
namespace sonnarius::program {

inline constexpr int kLeadInStages = 6;
inline constexpr int kMidiFileStage = 6;
inline constexpr int kBenchmarkDone = 7;
inline constexpr int kBenchmarkStages = 7;  // 0..6 keep statistics
inline constexpr std::size_t kStageSnapshotValues = 12;

class BenchmarkPlan {
public:
    // `midiLengthFrames`: the MIDI file's length when one is played, else nothing.
    BenchmarkPlan(std::uint32_t sampleRate, std::optional<std::uint64_t> midiLengthFrames, bool skipLeadIn = false);

    // The stage at a benchmark frame position: 0..5 lead-in, 6 the MIDI file, 7 done.
    int stageAt(std::uint64_t position) const;
    // The first frame after `position` where a sub-block must end: the next stage boundary, the
    // next 60 ms mark between 12 s and 15 s of the lead-in, and in the MIDI-file stage the next
    // event (`nextEventFrame`, counted from the end of the lead-in).
    std::uint64_t nextCut(std::uint64_t position, std::optional<std::uint64_t> nextEventFrame) const;

    std::uint64_t leadInEnd() const { return leadInEnd_; }
    std::uint64_t end() const { return end_; }
    int mode() const { return mode_; }  // 6 without a MIDI file, 7 with one
    std::uint64_t rate() const { return rate_; }

private:
    std::uint64_t rate_;
    std::uint64_t leadInEnd_;
    std::uint64_t end_;
    int mode_;
};

// The cumulative counters a stage reports as its change: read when the stage begins and when it
// ends (output thread, atomic loads only).
// The worker positions the results table and the voice profile name (worker0 .. worker11).
inline constexpr std::size_t kBenchmarkWorkers = 12;

struct StageCounters {
    std::uint64_t stolen = 0, rejected = 0, tailFades = 0;
    std::uint64_t cacheAccesses = 0, cacheMisses = 0;
    std::uint64_t mainMisses = 0, releaseMisses = 0;
    std::uint64_t missesQueued = 0, missesUnqueued = 0, missesEvicting = 0;
    std::uint64_t releaseReloads = 0, evictions = 0;
    std::uint64_t pageLoads = 0, pageLoadFailures = 0, pageReadUs = 0;
    std::uint64_t queueWaitJobs = 0, queueWaitNs = 0;
    std::uint64_t releaseMissesByClass[3]{}, releaseRequestsByClass[3]{};
    std::uint64_t batchedPages = 0, urgentWaitsOver10ms = 0;
    // Values as they stand at the stage's end.
    std::uint64_t cacheBytes = 0, pendingPages = 0, evictionCandidates = 0;
    std::uint64_t pinnedBytes = 0, activeMainBytes = 0, evictableBytes = 0, otherBytes = 0, mainBytes = 0,
                  releaseBytes = 0;
    // The engine's voice starts (slots and their perspectives), its note-start sections (ns, while
    // they are on) and each render worker's run time, start delay and passes, all cumulative.
    std::uint64_t voiceStarts = 0, startedPerspectives = 0;
    std::array<std::uint64_t, engine::voice::kVoiceSections> voiceSectionNs{};
    std::array<std::uint64_t, kBenchmarkWorkers> workerRunNs{}, workerStartDelayNs{}, workerPasses{};
};

struct SlowBlockRecord {
    bool firstSecond = false;
    std::uint32_t frames = 0;
    std::int32_t stage = 1;  // stage + 1, at least 1
    std::uint64_t position = 0;
    std::uint64_t positionInStage = 0;
    std::uint64_t block = 0;
    std::uint64_t elapsedNs = 0;
    std::uint64_t nominalNs = 0;
    std::uint64_t logicNs = 0;
    std::uint32_t noteOns = 0, noteOffs = 0;
    std::uint32_t activeSlots = 0;
    std::uint32_t loadPermille = 0;
    std::uint64_t dispatchNs = 0, workerStartDelayNs = 0, workerRunMaxNs = 0, workerRunMinNs = 0;
    std::uint32_t slowestWorker = 0, workers = 0, stereoVoices = 0;
    std::uint64_t cacheMissDelta = 0;
    std::uint32_t voiceStarts = 0, voiceEnds = 0;
};

struct StageStatistics {
    std::atomic<std::uint64_t> blocks{0};
    std::atomic<std::uint64_t> over80{0}, over100{0}, over150{0};
    std::atomic<std::uint64_t> elapsedNs{0};
    std::atomic<std::uint64_t> nominalNs{0};  // the blocks' durations
    // From the block's start to the end of its recording: the engine block and the mix-down.
    std::atomic<std::uint64_t> mixNs{0};
    std::atomic<std::uint32_t> maxLoad{0};
    std::atomic<std::uint32_t> maxActiveSlots{0};
    std::atomic<std::uint32_t> maxStereoVoices{0};
    // The page stream's counters (snapshotStreamCounters' order) when the stage's first block
    // ended and when its latest did; all 0 until the stage played a block.
    std::array<std::atomic<std::uint64_t>, kStageSnapshotValues> streamAtStart{};
    std::array<std::atomic<std::uint64_t>, kStageSnapshotValues> streamAtEnd{};
    std::atomic<std::uint64_t> dispatchNs{0};
    // Written by the output thread when the stage begins and ends; read once the benchmark is over.
    bool begun = false;
    StageCounters atStart, atEnd;
};

// What one block reports.
struct BlockFigures {
    std::uint32_t frames = 0;
    std::uint64_t position = 0;  // benchmark position at the block's start
    std::uint64_t block = 0;
    std::uint64_t elapsedNs = 0;
    std::uint64_t nominalNs = 0;
    std::uint64_t logicNs = 0;
    std::uint32_t noteOns = 0, noteOffs = 0;
    std::uint32_t activeSlots = 0;
    std::uint32_t stereoVoices = 0;
    std::uint32_t loadPermille = 0;
    std::uint64_t dispatchNs = 0, workerStartDelayNs = 0, workerRunMaxNs = 0, workerRunMinNs = 0;
    std::uint32_t slowestWorker = 0, workers = 0;
    std::uint64_t cacheMissDelta = 0;
    std::uint32_t voiceStarts = 0, voiceEnds = 0;  // pipe voices started and ended in the block
};

class BenchmarkStatistics {
public:
    static constexpr std::size_t kSlowBlockCapacity = 65536;
    explicit BenchmarkStatistics(const BenchmarkPlan& plan);

    // Output thread, once per block of a stage 0..6.
    void addBlock(int stage, const BlockFigures& block) noexcept;
    // Output thread, after the block was recorded: its time from the start of the engine block.
    void addMixTime(int stage, std::uint64_t ns) noexcept;
    // Output thread, after each block of a stage: the stream counters now, kept as the stage's
    // end and, for its first block, also as its start.
    void addStreamSnapshot(int stage, const std::uint64_t (&values)[kStageSnapshotValues]) noexcept;
    // Output thread: the counters as a stage begins and as it ends (a stage that never began
    // keeps zeros). Stages outside 0..6 are ignored.
    void beginStage(int stage, const StageCounters& now) noexcept;
    void endStage(int stage, const StageCounters& now) noexcept;

    const StageStatistics& stage(int s) const { return stages_[static_cast<std::size_t>(s)]; }
    std::size_t slowBlocks() const { return slowCount_.load(std::memory_order_acquire); }
    const SlowBlockRecord& slowBlock(std::size_t i) const { return slow_[i]; }
    std::uint64_t slowOverflow() const { return slowOverflow_.load(std::memory_order_relaxed); }

private:
    const BenchmarkPlan& plan_;
    std::array<StageStatistics, kBenchmarkStages> stages_;
    std::vector<SlowBlockRecord> slow_;
    std::atomic<std::size_t> slowCount_{0};
    std::atomic<std::uint64_t> slowOverflow_{0};
};

// One stage as the status line shows it: the average and largest DSP load of its blocks so far,
// the average load including the recording, and the most active voices. Any thread.
struct StageSummary {
    double dspAvgPercent = 0.0, dspMaxPercent = 0.0, mixAvgPercent = 0.0;
    std::uint32_t voicesMax = 0;
};
StageSummary summarizeStage(const StageStatistics& stage);

// How far each stream counter moved over the stage's blocks (end - start).
std::array<std::uint64_t, kStageSnapshotValues> stageStreamDeltas(const StageStatistics& stage);

}  // namespace sonnarius::program
