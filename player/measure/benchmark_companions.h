#pragma once
#include <array>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

// The tables written beside the benchmark's results table: the slow-block log, the page cache's
// timeline, a micro-benchmark of the DSP kernels and the per-worker voice profile. Each is built
// as text from plain values (any thread) and written by the caller. Numbers are locale-free:
// counts as plain decimals, other figures in six-significant-digit general form.
namespace sonnarius::measure {

// One logged block. Times in ns; the writer turns them into us.
struct SlowBlockLine {
    std::uint32_t stage = 0;
    std::uint64_t block = 0, frame = 0;
    std::uint32_t frames = 0;
    std::uint64_t elapsedNs = 0, budgetNs = 0;
    std::uint32_t noteOns = 0, noteOffs = 0, releaseSlots = 0;
    std::uint64_t noteEventNs = 0, noteOffNs = 0, dispatchNs = 0, coordinatorWaitNs = 0;
    std::uint32_t activeSlots = 0, heldSlots = 0, workers = 0;
    std::uint64_t cacheMissDelta = 0;
    std::uint64_t releaseChooseNs = 0, releasePreviewNs = 0, releasePhaseNs = 0, releaseLevelNs = 0;
    std::uint32_t releaseCalls = 0;
    std::uint64_t stageFrame = 0;
    bool midiStartup = false;
    std::array<std::uint64_t, 6> misses{};  // main close, mid, rear; release close, mid, rear
    std::uint64_t mainMissQueued = 0, mainMissUnqueued = 0, mainMissEvicted = 0;
    std::uint64_t releaseMissQueued = 0, releaseMissUnqueued = 0, releaseMissEvicting = 0;
    std::uint64_t pendingIoPages = 0, ioInflightPeak = 0;
    std::uint64_t prefetchNs = 0, summationNs = 0;
    std::uint64_t workerMaxRunNs = 0, workerMaxStartDelayNs = 0, workerMinRunNs = 0;
    std::uint64_t workerMaxSlots = 0, workerMinSlots = 0, workerSlowestId = 0, workerSlowestSlots = 0;
    std::uint64_t keyStateNs = 0, registerTraversalNs = 0, voiceStartNs = 0, voiceEndNs = 0, voicePrepareNs = 0,
                  voiceCreateNs = 0;
    std::uint32_t voiceStarts = 0, voiceEnds = 0, keyRefreshes = 0;
};

std::string_view slowBlocksHeader();
// One row; `overflow` is the log's count of blocks that found it full.
std::string slowBlockRow(const SlowBlockLine& b, std::uint64_t overflow);

// The cache timeline's columns after "stage,time_ms", in order. A snapshot holds, per column, the
// current value of the statistic the column names: bytes for "_mib" columns, tenths of a percent
// for "callback_dsp_percent", the cumulative counter for "_delta" columns, and for
// "io_queue_wait_mean_ms_interval" the cumulative queue-wait sum in us.
const std::vector<std::string>& cacheTimelineColumns();
std::size_t cacheTimelineColumn(std::string_view name);  // throws std::logic_error for an unknown name
inline constexpr std::size_t kCacheTimelineValues = 73;
inline constexpr std::size_t kCacheTimelineCapacity = 8192;
struct CacheSnapshot {
    std::uint32_t stage = 0;  // stage index + 1
    std::uint64_t tickMs = 0;
    std::array<std::uint64_t, kCacheTimelineValues> values{};
};
std::string cacheTimelineTable(const std::vector<CacheSnapshot>& snapshots);

// Times the four synthetic kernels (bypass, pitch, pitch with gain, pitch with gain and filter)
// over a small table that stays in the processor cache; three trials each, the fastest kept.
// Takes some tens of milliseconds.
std::string dspKernelTable();

// One render worker's row of a stage (times in ns).
struct VoiceProfileLine {
    std::uint32_t stage = 0, worker = 0;
    std::uint64_t sampledSegments = 0;
    std::uint64_t sampledTotalNs = 0, bufferClearNs = 0, segmentPrepareNs = 0, slotRenderNs = 0, heldRenderNs = 0,
                  releaseRenderNs = 0;
    std::uint64_t heldSlots = 0, releaseSlots = 0, estimatedPerspectiveFrames = 0;
    std::uint64_t createdSlots = 0, createdPerspectives = 0;
    std::uint64_t slotDestroyNs = 0, mainNoteOnNs = 0, r2PrefetchNs = 0, placementConstructNs = 0,
                  voiceConfigureNs = 0, voiceKeydownNs = 0;
    std::uint64_t workerRunNs = 0, workerStartDelayNs = 0, workerSamples = 0;
    bool fullRam = false;
    std::string_view fullRamFormat = "float32";
    std::string_view dspMode = "full";
};
std::string_view voiceProfileHeader();
std::string voiceProfileRow(const VoiceProfileLine& line);

}  // namespace sonnarius::measure
