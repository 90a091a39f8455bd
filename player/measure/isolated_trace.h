#pragma once
#include <atomic>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>

#include "player/audio/block_source.h"
#include "player/measure/callback_telemetry.h"
#include "player/measure/cpu_load.h"
#include "player/measure/reference_key_load.h"
#include "platform/output_file.h"
#include "platform/ready_output.h"

// A reference run without a series plan: its key load, and every callback's record, with the
// output's levels and the processor loads, as one row of "streaming-<ms>.csv" in the results
// folder, written by the audio worker every 25 ms.
namespace sonnarius::measure {

// The output's levels, kept by the block source on the output thread and read by any thread.
struct OutputLevels {
    std::atomic<std::uint64_t> clippedSamples{0};   // |sample| > 1
    std::atomic<std::uint64_t> audibleCallbacks{0};  // block peak > 1e-8
    std::atomic<std::uint32_t> peakMilli{0};         // largest block peak × 1000, at most 100000
    // One block's two channels. Output thread; nothing allocated.
    void add(const float* left, const float* right, std::uint64_t frames) noexcept;
};

// The engine's blocks, each timed from its entry and recorded after its levels were taken; a
// block that throws is recorded as failed (not queued) and the exception goes on. Either, or a
// record the ring dropped, aborts a running calibration. Output thread.
class TracedBlockSource final : public audio::BlockSource {
public:
    TracedBlockSource(audio::BlockSource& inner, CallbackTelemetry& telemetry, OutputLevels& levels,
                      ReferenceKeyLoad& keys)
        : inner_(inner), telemetry_(telemetry), levels_(levels), keys_(keys) {}
    void render(std::uint64_t frames, float* const* outs) override { renderAt(frames, outs, {}); }
    void renderAt(std::uint64_t frames, float* const* outs, const audio::BlockTime& time) override;
    const std::atomic<std::int32_t>& callbackThread() const { return callbackThread_; }

private:
    audio::BlockSource& inner_;
    CallbackTelemetry& telemetry_;
    OutputLevels& levels_;
    ReferenceKeyLoad& keys_;
    SystemSeriesClock clock_;
    std::uint64_t droppedSeen_ = 0;
    std::atomic<std::int32_t> callbackThread_{0};
};

// The trace's second line: the 41 column names.
extern const char* const kIsolatedTraceHeader;

class IsolatedTrace {
public:
    // Past this size the trace stops growing (a reference run left playing for hours).
    static constexpr std::uint64_t kDefaultLimitBytes = 512ull << 20;

    // Creates `resultsFolder` and "streaming-<stampMs>.csv" in it (replacing one of that name)
    // with its two header lines. Throws std::runtime_error "Cannot open isolated trace: <file>:
    // <reason>" (or the folder's error) when either cannot be made. Audio worker thread.
    IsolatedTrace(const std::filesystem::path& resultsFolder, std::uint64_t stampMs, ReferenceLoad load,
                  std::uint32_t sampleRate, std::uint64_t limitBytes = kDefaultLimitBytes);
    ~IsolatedTrace();
    IsolatedTrace(const IsolatedTrace&) = delete;
    IsolatedTrace& operator=(const IsolatedTrace&) = delete;

    // Before the output starts: what fills a record's engine figures (output thread); the load's
    // target (or tempo) and run are added to them.
    void setFiller(std::function<void(CallbackSample&)> filler);
    // The engine's harness step: the load's keys, before each block's logic.
    ReferenceKeyLoad& keyLoad() { return keys_; }
    // The source the output plays around the engine's; made once, before the output starts.
    audio::BlockSource& measure(audio::BlockSource& engineSource);
    // The 25 ms round: processor loads sampled, every queued record written, the file flushed.
    // Returns the text once when the size limit was reached, else empty; a write that failed is
    // reported as the run's output that failed ("callback trace <file>"), the rows before it kept.
    // Records the full queue dropped are rows the trace lacks: said as its failure when the first
    // is missed, their count kept up to date for the run's end (the rows around them keep their
    // sequence numbers, so the gap shows where).
    std::string poll();

    const std::filesystem::path& file() const { return file_; }
    CallbackTelemetry& telemetry() { return telemetry_; }
    OutputLevels& levels() { return levels_; }

private:
    void writeRow(const CallbackSample& r);

    std::filesystem::path file_;
    ReferenceLoad load_;
    std::uint64_t limitBytes_;
    platform::OutputFile out_;
    // A write of rows under way is waited for by an ending at once, which finds whole rows only.
    platform::ReadyOutput ending_;
    std::string row_;
    std::uint64_t written_ = 0;
    bool stopped_ = false;
    std::uint64_t droppedSaid_ = 0;  // the queue's dropped records the trace's failure counts
    CallbackTelemetry telemetry_;
    OutputLevels levels_;
    ReferenceKeyLoad keys_;
    CpuLoadSampler cpu_;
    std::unique_ptr<TracedBlockSource> source_;
};

}  // namespace sonnarius::measure
