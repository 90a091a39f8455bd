/*
 * Times the blocks an engine renders and writes one CSV row for each record taken from the
 * telemetry ring. measure() wraps the engine's source; the wrapper renders through it, records the
 * callback, updates the output levels and stops the acoustic calibration when a callback fails or
 * a record is lost. The filler adds the engine's figures and the state of steering and calibration
 * to a record. poll() then drains the ring and appends the rows in one write, until the size
 * limit, a failed write or the end of the process stops the trace.
 */
#include "player/measure/isolated_trace.h"

#include "platform/output_failures.h"
#include "common/shown_name.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstring>
#include <stdexcept>
#include <system_error>

#include "common/realtime.h"
#include "player/measure/acoustic_test.h"
#include "player/measure/thread_sampler.h"

namespace sonnarius::measure {

// Gathers the block's figures in locals and touches each shared counter at most once per block,
// apart from retries for the peak. Clipping is counted per channel, so a frame with both sides
// above 1.0 adds two, while exactly 1.0 adds none.
void OutputLevels::add(const float* left, const float* right, std::uint64_t frames) noexcept {
    float peak = 0.0f;
    std::uint64_t clipped = 0;
    for (std::uint64_t i = 0; i < frames; ++i) {
        const float l = std::fabs(left[i]), r = std::fabs(right[i]);
        clipped += (l > 1.0f ? 1u : 0u) + (r > 1.0f ? 1u : 0u);
        peak = std::max(peak, std::max(l, r));
    }
    if (clipped != 0) clippedSamples.fetch_add(clipped, std::memory_order_relaxed);
    // Counts blocks, not samples: one sample above the threshold makes the whole block audible.
    if (peak > 1e-8f) audibleCallbacks.fetch_add(1, std::memory_order_relaxed);
    // NaN compares false and counts as silence.
    const auto milli = static_cast<std::uint32_t>(std::min(peak, 100.0f) * 1000.0f);
    // Raises the stored peak without a lock. If another value gets in first, the failed exchange
    // reloads `seen` and the loop ends once that is as large: with 500 to store and 600 found, 600
    // stays. The cap of 100.0 above limits the value to 100000, so the conversion to an integer
    // cannot overflow.
    std::uint32_t seen = peakMilli.load(std::memory_order_relaxed);
    while (milli > seen && !peakMilli.compare_exchange_weak(seen, milli, std::memory_order_relaxed)) {
    }
}

void TracedBlockSource::renderAt(std::uint64_t frames, float* const* outs, const audio::BlockTime& time) {
    const RealtimeSection section;
    // Taken before the bookkeeping below, so that work counts towards the callback's time.
    const std::int64_t entry = clock_.monotonicNs();
    // Stored anew at each callback, so poll() follows the audio to another thread.
    callbackThread_.store(currentThreadId(), std::memory_order_relaxed);
    keys_.setBlockFrames(frames);
    try {
        // The levels read outs[0] and outs[1], so the caller must supply at least two channels.
        renderRecorded(
            telemetry_, inner_, entry, frames, outs, [&] { levels_.add(outs[0], outs[1], frames); }, time);
    } catch (...) {
        // A failed callback is a dropout the listener may not have heard: the calibration stops.
        keys_.calibration().post(AcousticCommand::abort, clock_.monotonicNs());
        // Passed on, so the caller still sees the failure.
        throw;
    }
    // So does a record the full ring had to drop.
    if (const std::uint64_t dropped = telemetry_.dropped(); dropped != droppedSeen_) {
        // dropped() is compared with the last total seen, so a rise from 0 to 3 posts one abort
        // and an unchanged 3 posts none. A loss during a callback that throws is noticed at the
        // next one that succeeds.
        droppedSeen_ = dropped;
        keys_.calibration().post(AcousticCommand::abort, clock_.monotonicNs());
    }
}

// The 41 names must stay in the order in which writeRow puts the values. Adjacent literals are
// joined, so a name may be split across two of them, as driver_sample_position is.
const char* const kIsolatedTraceHeader =
    "entry_ticks,elapsed_ticks,sequence,failed,stereo,pipes,target,cycle,state,misses,stolen,rejected,queue_depth,"
    "queue_wait_max_us,clips,mark_ticks,action,mark_target,mark_actual,pcm_cache_bytes,evictions,io_reads,io_read_us,"
    "io_read_max_us,io_wait_us,io_jobs,main_misses,release_misses,note_ons,note_offs,driver_flags,driver_sample_"
    "position,driver_system_ns,process_cpu_percent,system_cpu_percent,private_bytes,callback_core_percent,callback_"
    "thread_id,sounding_callbacks,peak_milli,load_mode";

namespace {

// std::to_chars ignores the locale, so a decimal comma can never split a column. Floating-point
// values keep six significant digits: 12.3456789 becomes 12.3457. The 32 characters hold any
// 64-bit integer and any such number, which is why the result's error code is not looked at.
template <typename T>
void put(std::string& row, T value) {
    char buffer[32];
    std::to_chars_result result{};
    if constexpr (std::is_floating_point_v<T>) {
        result = std::to_chars(buffer, buffer + sizeof buffer, value, std::chars_format::general, 6);
    } else {
        result = std::to_chars(buffer, buffer + sizeof buffer, value);
    }
    row.append(buffer, result.ptr);
    row += ',';
}

}  // namespace

IsolatedTrace::IsolatedTrace(const std::filesystem::path& resultsFolder, std::uint64_t stampMs, ReferenceLoad load,
                             std::uint32_t sampleRate, std::uint64_t limitBytes)
    : file_(resultsFolder / ("streaming-" + std::to_string(stampMs) + ".csv")),
      load_(load),
      limitBytes_(limitBytes),
      ending_("the callback trace " + shownName(file_)),
      keys_(load, sampleRate) {
    std::error_code error;
    std::filesystem::create_directories(resultsFolder, error);
    if (error) throw std::runtime_error("create_directories: " + shownName(resultsFolder) + ": " + error.message());
    const std::string head = "qpc_frequency," + std::to_string(kTicksPerSecond) + "\n" + kIsolatedTraceHeader + "\n";
    if (!out_.create(file_) || !out_.write(head.data(), head.size()))
        throw std::runtime_error("Cannot open isolated trace: " + shownName(file_) + ": " + out_.lastError());
    // The header counts towards the size limit too.
    written_ = head.size();
    row_.reserve(1 << 16);
}

IsolatedTrace::~IsolatedTrace() = default;

void IsolatedTrace::setFiller(std::function<void(CallbackSample&)> filler) {
    telemetry_.setFiller([this, engine = std::move(filler)](CallbackSample& r) {
        // The engine's filler runs first, so the fields set below win over anything it put there.
        if (engine) engine(r);
        const LoadSteering& steering = keys_.steering();
        // The target column has two meanings: the tempo in percent under the musical load, the
        // steering's target under the others.
        r.target = load_ == ReferenceLoad::musical
                       ? static_cast<std::uint32_t>(steering.tempoPercent.load(std::memory_order_relaxed))
                       : steering.target.load(std::memory_order_relaxed);
        r.cycle = steering.run.load(std::memory_order_relaxed);
        const AcousticCalibration& calibration = keys_.calibration();
        r.state = calibration.view().state;
        const AcousticMark mark = calibration.mark();
        r.mark_ticks = mark.ticks;
        r.action = mark.action;
        r.mark_target = mark.target;
        r.mark_actual = mark.actual;
    });
}

// The returned source belongs to the trace, and a second call destroys the one handed out before.
// The audio must therefore have let go of it before that call or before the trace goes.
audio::BlockSource& IsolatedTrace::measure(audio::BlockSource& engineSource) {
    source_ = std::make_unique<TracedBlockSource>(engineSource, telemetry_, levels_, keys_);
    return *source_;
}

void IsolatedTrace::writeRow(const CallbackSample& r) {
    put(row_, r.entry_ticks);
    put(row_, r.elapsed_ticks);
    put(row_, r.sequence);
    // Written as 1 or 0, since std::to_chars takes no bool.
    put(row_, r.failed ? 1 : 0);
    for (const std::uint32_t v : {r.stereo, r.pipes, r.target, r.cycle, r.state}) put(row_, v);
    for (const std::uint64_t v : {r.misses, r.stolen, r.rejected, r.queue_depth, r.queue_wait_max_us, r.clips})
        put(row_, v);
    put(row_, r.mark_ticks);
    for (const std::uint32_t v : {r.action, r.mark_target, r.mark_actual}) put(row_, v);
    for (const std::uint64_t v : {r.pcm_cache_bytes, r.evictions, r.io_reads, r.io_read_us, r.io_read_max_us,
                                  r.io_wait_us, r.io_jobs, r.main_misses, r.release_misses})
        put(row_, v);
    // The note counts, processor figures, thread and levels are read when the row is written, not
    // when the callback ran. Rows drained by one poll therefore share the same processor sample.
    put(row_, keys_.generator().noteOns());
    put(row_, keys_.generator().noteOffs());
    put(row_, r.driver_flags);
    put(row_, r.driver_sample_position);
    put(row_, r.driver_system_ns);
    put(row_, cpu_.processPercent());
    put(row_, cpu_.systemPercent());
    put(row_, cpu_.privateBytes());
    put(row_, cpu_.callbackCorePercent());
    put(row_, source_ != nullptr ? static_cast<std::uint32_t>(source_->callbackThread().load()) : 0u);
    put(row_, levels_.audibleCallbacks.load(std::memory_order_relaxed));
    put(row_, levels_.peakMilli.load(std::memory_order_relaxed));
    // The load's name closes the row without put(), which would leave a comma and an empty column
    // after it.
    row_ += referenceLoadName(load_);
    row_ += '\n';
}

// Returns words only once, when the size limit is reached; a failed write and lost rows go through
// the platform's output reports instead.
std::string IsolatedTrace::poll() {
    cpu_.sample(source_ != nullptr ? source_->callbackThread().load(std::memory_order_relaxed) : 0);
    row_.clear();
    CallbackSample record;
    // The ring is emptied even after the trace has stopped, since a full one would drop records
    // and so abort the calibration.
    while (telemetry_.take(record)) {
        if (!stopped_) writeRow(record);
    }
    if (const std::uint64_t dropped = telemetry_.dropped(); dropped != droppedSaid_ && !stopped_) {
        const std::string words = std::to_string(dropped) + (dropped == 1 ? " callback's row is" : " callbacks' rows are") +
                                  " missing: the queue of " + std::to_string(kTelemetryRingRecords) +
                                  " records was full (the rows' sequence numbers show where)";
        const std::string output = platform::outputName("callback trace", file_);
        // Said once, when the first went; the count for the run's last lines.
        if (droppedSaid_ == 0)
            platform::reportOutputFailure(output, words);
        else
            platform::recountOutputFailure(output, words);
        droppedSaid_ = dropped;
    }
    if (stopped_ || row_.empty()) return {};
    // The batch is written whole or not at all, so the file never passes the limit nor ends within
    // a row because of it.
    if (written_ + row_.size() > limitBytes_) {
        stopped_ = true;
        return "isolated trace " + shownName(file_) + " reached " + std::to_string(limitBytes_ >> 20) +
               " MB; no more rows are written";
    }
    // The write's outcome leaves through `whole`, because hold()'s own result answers another
    // question: whether the write could go ahead.
    bool whole = true;
    if (!ending_.hold([&] { whole = out_.write(row_.data(), row_.size()); })) {
        stopped_ = true;  // the process ends at once: nothing more is written
        return {};
    }
    if (!whole) {
        // A full disk: the trace keeps its whole rows, and the run fails with it, said now.
        stopped_ = true;
        // Read before the truncation, which could put its own error in place of the write's.
        const std::string why = out_.lastError();
        if (out_.seekable()) out_.truncate(written_);
        platform::reportOutputFailure(platform::outputName("callback trace", file_),
                                      why + "; no more rows are written");
        return {};
    }
    // Advanced only after a complete write, so it is the length to cut back to when a later one
    // fails.
    written_ += row_.size();
    return {};
}

}  // namespace sonnarius::measure
