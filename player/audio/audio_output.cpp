/*
 * Plays a BlockSource in stereo on an ALSA device, either from a thread that AudioOutput owns or,
 * through runInlineWaveOut, on the calling thread. start() launches runWasapi or runMme, which
 * opens and configures the PCM, answers through a promise and then loops: read the free space,
 * render two float planes, interleave and convert them, write the bytes. Names, block size and
 * buffers are set before the promise is fulfilled and stay fixed while the thread plays. Status
 * figures leave that thread through a ring that writeStatusLog empties, and a lost device is
 * reported through an atomic error code.
 */
#include "player/audio/audio_output.h"

#include <time.h>
#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cmath>
#include <cstring>
#include <fstream>
#include <stdexcept>

#include "common/realtime.h"
#include "common/shown_name.h"
#include "platform/clock.h"
#include "platform/thread_priority.h"
#include "player/audio/sample_conversion.h"

namespace sonnarius::audio {

using platform::PcmSampleFormat;

namespace {

// std::to_chars ignores the locale, so the decimal separator is a point whatever the process has
// set.
std::string fixed(double value, int precision) {
    char buffer[64];
    const auto result = std::to_chars(buffer, buffer + sizeof buffer, value, std::chars_format::fixed, precision);
    return std::string(buffer, result.ptr);
}

// The sleep is relative and a signal can end it early. The result is ignored because the polling
// loop measures the queue again after each sleep.
void sleepOneMillisecond() {
    timespec ts{0, 1000000};
    ::clock_nanosleep(CLOCK_MONOTONIC, 0, &ts, nullptr);
}

}  // namespace

std::string alsaOutputName(std::int32_t api, bool exclusive) {
    if (api == kApiMme) return "mme output (ALSA 16-bit)";
    return exclusive ? "wasapi output (ALSA exclusive)" : "wasapi output (ALSA shared)";
}

// At 48000 Hz with 512 frames, a latency of 100 ms gives 4800 / 512 = 9.375, so 9 periods; latency
// 0 gives 2880 / 512 = 5.625, so 6.
std::uint32_t mmeBufferCount(std::int32_t sampleRate, std::int32_t frames, std::int32_t latencyMs) {
    // Keeps the divisions below away from zero.
    if (frames < 1) frames = 1;
    if (latencyMs >= 1) {
        const double count = std::floor(static_cast<double>(latencyMs) * sampleRate / 1000.0 / frames);
        return static_cast<std::uint32_t>(std::max(2.0, count));
    }
    return static_cast<std::uint32_t>(std::max(4.0, std::ceil(sampleRate * 0.06 / frames)));
}

// The order of the limits matters: the latency is raised to one block first and cut to the buffer
// last, so the buffer size wins. At 48000 Hz with blocks of 480 and a buffer of 1920, 20 ms gives
// 960 frames, while 5 ms gives 240 and is raised to 480. A target below one block would leave
// runWasapi without room for a block even on an empty queue, and it would never render.
std::uint64_t wasapiFillTarget(std::int32_t latencyMs, std::int32_t sampleRate, std::uint64_t blockFrames,
                               std::uint64_t bufferFrames) {
    if (latencyMs > 0) {
        const auto latencyFrames =
            static_cast<std::uint64_t>(std::llround(latencyMs * static_cast<double>(sampleRate) / 1000.0));
        // A latency that rounds to no frames at all is treated like latency 0 and fills the whole
        // buffer.
        if (latencyFrames != 0) return std::min(std::max(latencyFrames, blockFrames), bufferFrames);
    }
    return bufferFrames;
}

std::string mmeDeviceName(const std::string& device, const std::vector<std::string>& playbackPcms) {
    std::size_t index = 0;
    // from_chars reads only the leading digits, so "2abc" selects entry 2. A sign, a leading space
    // or a number too large for size_t ends in "default".
    const auto [end, error] = std::from_chars(device.data(), device.data() + device.size(), index);
    if (device.empty() || error != std::errc() || end == device.data() || index >= playbackPcms.size())
        return "default";
    return playbackPcms[index];
}

std::string outputStatusLine(const std::string& label, const std::string& apiName, const std::string& formatName,
                             std::int64_t frames, std::int64_t bufferFrames, std::int32_t latencyMs,
                             std::int32_t sampleRate, const OutputStatistics& s, std::uint64_t nowMs) {
    // The difference is unsigned, so a time before the start would wrap to a huge value; it is
    // reported as 0 seconds instead.
    const double seconds = nowMs >= s.startMs ? static_cast<double>(nowMs - s.startMs) / 1000.0 : 0.0;
    // At least 1, so that a line taken before the first block divides by one and shows averages of
    // zero.
    const double cycles = static_cast<double>(std::max<std::uint64_t>(s.cycles, 1));
    std::string line = label + " api=" + apiName + " format=" + formatName + " frames=" + std::to_string(frames) +
                       " buffer=" + std::to_string(bufferFrames) + " latency_ms=" + std::to_string(latencyMs) +
                       " dropouts=" + std::to_string(s.dropouts) +
                       " late_or_silent_s=" + fixed(static_cast<double>(s.lateOrSilentNs) / 1e9, 1) +
                       " seconds=" + fixed(seconds, 1) + " events=" + std::to_string(s.wakeups) +
                       " cycles=" + std::to_string(s.cycles);
    line += " cycles_per_s=" + fixed(seconds > 0 ? static_cast<double>(s.cycles) / seconds : 0.0, 1);
    // The block rate that would keep up with the device, to compare with cycles_per_s: 48000 Hz in
    // blocks of 480 frames gives 100.0.
    line += " expected_per_s=" +
            fixed(frames != 0 ? static_cast<double>(sampleRate) / static_cast<double>(frames) : 0.0, 1);
    line +=
        " getbuffer_failures=" + std::to_string(s.getBufferFailures) + " timeouts=" + std::to_string(s.waitTimeouts);
    line += " avg_padding=" +
            fixed(s.wakeups != 0 ? static_cast<double>(s.queuedFramesTotal) / static_cast<double>(s.wakeups) : 0.0, 1);
    line += " render_ms=" + fixed(static_cast<double>(s.renderNs) / 1e6 / cycles, 3);
    line += " cycle_interval_ms=" + fixed(static_cast<double>(s.intervalNs) / 1e6 / cycles, 3) + "\n";
    return line;
}

// Destroying a std::thread that is still joinable ends the process, so the thread is joined here
// first.
AudioOutput::~AudioOutput() { stop(); }

// `render` is kept as a pointer and called from the output thread, so it must outlive the playing,
// up to the return of stop(). The strings are copied into the thread. Each api value other than
// kApiWasapi takes the "mme" path.
std::string AudioOutput::start(std::int32_t api, const std::string& device, const std::string& wasapiMode,
                               std::int32_t sampleRate, std::int32_t frames, BlockSource& render,
                               std::int32_t latencyMs) {
    // Joins an earlier thread before the fields below change, since it reads them without a lock.
    // It also writes that run's remaining status lines while apiName_, frames_ and the rest still
    // describe it.
    stop();
    api_ = api;
    sampleRate_ = sampleRate;
    frames_ = std::max(16, frames);
    latencyMs_ = std::clamp(latencyMs, 0, 1000);
    render_ = &render;
    // Clears the error of an earlier run, which stoppedReason() would otherwise go on reporting.
    lostCode_.store(0);
    counters_.timing.restart();
    // Set before the thread exists, because its loop ends as soon as it reads false.
    running_.store(true);
    std::promise<std::string> opened;
    std::future<std::string> result = opened.get_future();
    if (api == kApiWasapi) {
        thread_ = std::thread([this, device, wasapiMode, p = std::move(opened)]() mutable {
            runWasapi(device, wasapiMode, std::move(p));
        });
    } else {
        thread_ = std::thread([this, device, p = std::move(opened)]() mutable { runMme(device, std::move(p)); });
    }
    // Blocks until the thread has opened the device or failed. Fulfilling the promise also makes
    // frames_, apiName_ and formatName_, which the thread wrote, visible here.
    const std::string error = result.get();
    if (!error.empty()) {
        running_.store(false);
        // The thread returns by itself after a failed open but still has to be joined, or the next
        // assignment to thread_ would end the process.
        thread_.join();
        throw std::runtime_error(error);
    }
    // The frames reported are those in use, which can differ from the request: the shared and
    // "mme" paths take the device's period.
    return "api=" + apiName_ + ";frames=" + std::to_string(frames_) + ";format=" + formatName_ +
           ";latency_ms=" + std::to_string(latencyMs_);
}

// Can be called repeatedly: without a thread it only writes what is left in the ring. The log is
// written after the join, so that the thread's final "stop" record is included. As writeStatusLog
// allows one caller at a time, stop() must not overlap a call from another thread.
void AudioOutput::stop() {
    running_.store(false);
    if (thread_.joinable()) thread_.join();
    writeStatusLog();
}

// Sizes the buffers for one block of `frames`, the largest count renderBlock may be given
// afterwards. formatIndex_ must be set first, because the size of the device block depends on it.
void AudioOutput::prepareBuffers(std::uint32_t frames) {
    planes_.assign(2 * static_cast<std::size_t>(frames), 0.0f);
    planePointers_[0] = planes_.data();
    planePointers_[1] = planes_.data() + frames;
    mixBuffer_.assign(2 * static_cast<std::size_t>(frames), 0.0f);
    deviceBlock_.assign(2 * static_cast<std::size_t>(frames) * outputFormatBytes(formatIndex_), 0);
}

// Mode "shared" skips the exclusive attempt and "exclusive" returns its error; another mode goes
// on to the shared open after a failed exclusive one and drops that error. Returns an empty string
// on success, with pcm_, the names, the buffers and `bufferFrames` set.
std::string AudioOutput::openWasapi(const std::string& device, const std::string& mode, std::uint64_t& bufferFrames) {
    const std::string name = device.empty() ? "default" : device;
    const auto latencyFrames =
        static_cast<std::uint32_t>(std::llround(latencyMs_ * static_cast<double>(sampleRate_) / 1000.0));
    std::string exclusiveError;
    if (mode != "shared") {
        platform::PcmOpenResult opened = platform::AlsaPcm::open(name, true);
        if (opened.pcm == nullptr) {
            exclusiveError = alsaOutputName(kApiWasapi, true) + ": " + opened.error;
        } else {
            // The position in this list also becomes formatIndex_, so the order must match the
            // indices that outputFormatName, outputFormatBytes and convertOutputSamples work with.
            const PcmSampleFormat order[] = {PcmSampleFormat::FloatLE, PcmSampleFormat::S32LE,
                                             PcmSampleFormat::S24Packed3LE, PcmSampleFormat::S16LE};
            int index = -1;
            for (int i = 0; i < 4 && index < 0; ++i) {
                if (opened.pcm->supports(order[i], 2, static_cast<std::uint32_t>(sampleRate_))) index = i;
            }
            if (index < 0) {
                exclusiveError = alsaOutputName(kApiWasapi, true) + ": no supported " + std::to_string(sampleRate_) +
                                 " Hz stereo format on ALSA device " + shownName(name);
            } else {
                platform::PcmSetup wanted;
                wanted.format = order[index];
                wanted.rate = static_cast<std::uint32_t>(sampleRate_);
                wanted.periodFrames = static_cast<std::uint32_t>(frames_);
                // The latency rounded up to whole periods, at least 4. With 20 ms at 48000 Hz and
                // periods of 128 frames, (960 + 127) / 128 gives 8; with latency 0 the result is
                // 4.
                wanted.periods =
                    std::max<std::uint32_t>(4, (latencyFrames + wanted.periodFrames - 1) / wanted.periodFrames);
                wanted.exactPeriod = false;
                platform::PcmSetup actual;
                std::string refusal;
                const int code = opened.pcm->configure(wanted, actual, refusal);
                if (code < 0) {
                    exclusiveError = alsaOutputName(kApiWasapi, true) + ": ALSA device " + shownName(name) + ": " + refusal;
                } else {
                    // Computed from what the device granted, since the period and the count may
                    // differ from the request. The render block stays at frames_ here.
                    bufferFrames = static_cast<std::uint64_t>(actual.periodFrames) * actual.periods;
                    // runWasapi writes whole blocks of frames_, and one that exceeds the buffer
                    // could never fit. This refusal is returned at once, without trying the shared
                    // open.
                    if (bufferFrames < static_cast<std::uint64_t>(frames_))
                        return alsaOutputName(kApiWasapi, true) + ": ALSA device " + shownName(name) +
                               ": device buffer smaller than the requested block";
                    formatIndex_ = index;
                    deviceName_ = name;
                    apiName_ = "wasapi-exclusive";
                    formatName_ = outputFormatName(index);
                    pcm_ = std::move(opened.pcm);
                    prepareBuffers(static_cast<std::uint32_t>(frames_));
                    // Start from a buffer of silence, so the first blocks do not underrun.
                    std::vector<std::uint8_t> silence(bufferFrames * 2 * outputFormatBytes(index), 0);
                    pcm_->write(silence.data(), static_cast<std::uint32_t>(bufferFrames));
                    return {};
                }
            }
        }
        if (mode == "exclusive") return exclusiveError;
    }
    // The exclusive attempt's PCM went out of scope with the block above, so it is no longer held
    // when the same device is opened again.
    platform::PcmOpenResult opened = platform::AlsaPcm::open(name, false);
    if (opened.pcm == nullptr) return alsaOutputName(kApiWasapi, false) + ": " + opened.error;
    platform::PcmSetup wanted;
    wanted.format = PcmSampleFormat::FloatLE;
    wanted.rate = static_cast<std::uint32_t>(sampleRate_);
    // The device period decides the block, as a shared device would: 10 ms.
    wanted.periodFrames = static_cast<std::uint32_t>(std::max(16, sampleRate_ / 100));
    // At least 3 periods: at 48000 Hz a period is 480 frames, so 50 ms (2400 frames) asks for 5
    // and latency 0 for 3.
    wanted.periods = std::max<std::uint32_t>(3, (latencyFrames + wanted.periodFrames - 1) / wanted.periodFrames);
    wanted.exactPeriod = false;
    platform::PcmSetup actual;
    std::string refusal;
    const int code = opened.pcm->configure(wanted, actual, refusal);
    if (code < 0) return alsaOutputName(kApiWasapi, false) + ": ALSA device " + shownName(name) + ": " + refusal;
    bufferFrames = static_cast<std::uint64_t>(actual.periodFrames) * actual.periods;
    const std::uint32_t h = std::max<std::uint32_t>(16, actual.periodFrames);
    // The block follows the granted period instead of the caller's frames, and is never larger
    // than the buffer it has to fit into.
    frames_ = static_cast<std::int32_t>(std::min<std::uint64_t>(h, bufferFrames));
    formatIndex_ = kFormatFloat32;
    deviceName_ = name;
    apiName_ = "wasapi-shared";
    formatName_ = "float32";
    pcm_ = std::move(opened.pcm);
    prepareBuffers(static_cast<std::uint32_t>(frames_));
    return {};
}

// Counts only the change from playing to underrun: the readings true, true, false, true make two
// dropouts. stats_ belongs to the output thread, while dropouts_ carries the same count to other
// threads.
void AudioOutput::noteUnderrun(bool underrun) noexcept {
    if (underrun && !inUnderrun_) {
        ++stats_.dropouts;
        dropouts_.fetch_add(1, std::memory_order_relaxed);
    }
    inUnderrun_ = underrun;
}

// Leaves one converted block in deviceBlock_ for writeBlock. An exception from the source must not
// leave this noexcept function, so it becomes a block of silence that is recorded as failed.
void AudioOutput::renderBlock(std::uint32_t frames) noexcept {
    const RealtimeSection section;
    const std::uint64_t t0 = platform::steadyNs();
    ++stats_.cycles;
    // Measured from one block's start to the next; the first block has no predecessor and adds
    // nothing.
    if (stats_.lastCycleNs != 0) stats_.intervalNs += t0 - stats_.lastCycleNs;
    stats_.lastCycleNs = t0;
    bool failed = false;
    try {
        render_->render(frames, planePointers_);
    } catch (...) {
        failed = true;
        std::fill(planes_.begin(), planes_.end(), 0.0f);
    }
    for (std::uint32_t i = 0; i < frames; ++i) {
        mixBuffer_[2 * i] = planePointers_[0][i];
        mixBuffer_[2 * i + 1] = planePointers_[1][i];
    }
    // Measured before the conversion applies the mute, so peaks and clipping are still counted
    // while the output is muted.
    const ClipStats measured = measureSamples(mixBuffer_.data(), 2 * static_cast<std::size_t>(frames));
    stats_.renderNs += platform::steadyNs() - t0;
    convertOutputSamples(mixBuffer_.data(), frames, muted_.load(std::memory_order_relaxed), formatIndex_,
                         deviceBlock_.data());
    counters_.recordBlock(failed, measured.clipped, measured.peak, platform::steadyNs() - t0);
    counters_.timing.block(t0, frames, static_cast<std::uint32_t>(sampleRate_));
}

// Sends the block in deviceBlock_, continuing after short writes: if 300 of 480 frames are
// accepted, the next call starts at frame 300 with 180 left. Returns false only after lose() has
// been called.
bool AudioOutput::writeBlock(std::uint32_t frames) noexcept {
    const std::size_t frameBytes = 2 * outputFormatBytes(formatIndex_);
    std::uint32_t done = 0;
    int retries = 0;
    while (done < frames) {
        const long written = pcm_->write(deviceBlock_.data() + done * frameBytes, frames - done);
        if (written >= 0) {
            done += static_cast<std::uint32_t>(written);
            continue;
        }
        // Goes through noteUnderrun, so an underrun the loop has already noticed is not counted a
        // second time.
        if (written == -EPIPE) noteUnderrun(true);
        if (written == -EAGAIN) continue;
        // A device that cannot be brought back within two tries has gone.
        if (++retries > 2 || pcm_->recover(static_cast<int>(written)) < 0) {
            lose(written);
            return false;
        }
    }
    return true;
}

// Only the first error is kept. A code that is not negative is stored as -EIO, because 0 means
// that nothing was lost. The thread leaves its loop but stays joinable until stop().
void AudioOutput::lose(long code) noexcept {
    int expected = 0;
    lostCode_.compare_exchange_strong(expected, code < 0 ? static_cast<int>(code) : -EIO, std::memory_order_release);
    running_.store(false);
}

std::string AudioOutput::stoppedReason() const {
    // Pairs with the release in lose(): whoever sees a nonzero code also sees the deviceName_
    // written before it.
    const int code = lostCode_.load(std::memory_order_acquire);
    if (code == 0) return {};
    return "the ALSA device " + shownName(deviceName_) + " stopped playing (" + platform::AlsaPcm::errorText(code) + ")";
}

void AudioOutput::logStatus(std::uint64_t bufferFrames, const char* label) {
    stats_.lateOrSilentNs = counters_.timing.lateOrSilentNs();
    const std::uint32_t at = statusWritten_.load(std::memory_order_relaxed);
    // The counters run freely and their unsigned difference survives the wrap: 2 - 4294967290 is 8
    // records waiting. The slot index stays continuous too, because 16 divides 2^32. The acquire
    // ensures the reader has finished with a slot before it is reused.
    if (at - statusTaken_.load(std::memory_order_acquire) >= kStatusSlots) {
        // Nobody wrote the lines for over a minute: this one is counted as lost.
        statusDropped_.fetch_add(1, std::memory_order_relaxed);
        return;
    }
    statusRing_[at % kStatusSlots] = {label, bufferFrames, platform::bootTimeMs(), stats_};
    // Published after the slot is filled; the release lets the reader see a complete record.
    statusWritten_.store(at + 1, std::memory_order_release);
}

void AudioOutput::writeStatusLog() {
    // Read once, so records added during the loop wait for the next call and the loop is bounded.
    const std::uint32_t end = statusWritten_.load(std::memory_order_acquire);
    for (std::uint32_t at = statusTaken_.load(std::memory_order_relaxed); at != end; ++at) {
        const StatusRecord& r = statusRing_[at % kStatusSlots];
        const std::string line = outputStatusLine(r.label, apiName_, formatName_, frames_,
                                                  static_cast<std::int64_t>(r.bufferFrames), latencyMs_, sampleRate_,
                                                  r.stats, r.nowMs);
        // The slot is given back before the append, which may wait for a slow reader. `r` must not
        // be used after this, as the output thread may overwrite it.
        statusTaken_.store(at + 1, std::memory_order_release);
        log_.append(line);
    }
    if (const std::uint64_t dropped = statusDropped_.exchange(0, std::memory_order_relaxed); dropped > 0)
        log_.lost(dropped, "no thread took the line while the output played");
}

// As a noexcept thread function it has to catch everything itself. After the promise is fulfilled,
// each pass measures the queue and tops it up to the fill target in whole blocks.
void AudioOutput::runWasapi(std::string device, std::string mode, std::promise<std::string> opened) noexcept {
    platform::raiseToRealtimePriority(60);
    std::uint64_t bufferFrames = 0;
    std::string error;
    try {
        error = openWasapi(device, mode, bufferFrames);
    } catch (...) {
        error = "WASAPI setup failed";
    }
    opened.set_value(error);
    if (!error.empty()) {
        // openWasapi may have stored the PCM before a later step threw, so it is released here.
        pcm_.reset();
        return;
    }
    stats_ = OutputStatistics{};
    inUnderrun_ = false;
    dropouts_.store(0);
    stats_.startMs = stats_.lastLogMs = platform::bootTimeMs();
    const auto h = static_cast<std::uint64_t>(frames_);
    const std::uint64_t target = wasapiFillTarget(latencyMs_, sampleRate_, h, bufferFrames);
    const bool exclusive = apiName_ == "wasapi-exclusive";
    try {
        while (running_.load()) {
            const std::uint64_t now = platform::bootTimeMs();
            if (now - stats_.lastLogMs >= 5000) {
                stats_.lastLogMs = now;
                logStatus(bufferFrames, "running");
            }
            // Exclusive mode polls the fill level about every millisecond; shared mode sleeps
            // until the device reports room.
            if (exclusive) {
                sleepOneMillisecond();
            } else {
                const int ready = pcm_->wait(200);
                // A timeout goes back to the loop condition, so a stalled device cannot keep
                // stop() waiting. A negative result falls through to available(), where errors are
                // handled.
                if (ready == 0) {
                    ++stats_.waitTimeouts;
                    continue;
                }
            }
            ++stats_.wakeups;
            const long available = pcm_->available();
            if (available < 0) {
                if (available == -EPIPE) noteUnderrun(true);
                if (pcm_->recover(static_cast<int>(available)) < 0) lose(available);
                continue;
            }
            // After an underrun more frames can be reported free than the buffer holds; the limit
            // keeps the subtraction from wrapping.
            const std::uint64_t queued =
                bufferFrames - std::min<std::uint64_t>(static_cast<std::uint64_t>(available), bufferFrames);
            stats_.queuedFramesTotal += queued;
            // An empty queue before the first block is a normal start and not a dropout.
            noteUnderrun(queued == 0 && stats_.cycles > 0);
            // With a target of 960 and 480 frames queued, the space is 480, which is one block of
            // 480; a remainder smaller than a block waits for a later pass.
            std::uint64_t space = queued >= target ? 0 : target - queued;
            while (space >= h && running_.load()) {
                renderBlock(static_cast<std::uint32_t>(h));
                if (!writeBlock(static_cast<std::uint32_t>(h))) {
                    ++stats_.getBufferFailures;
                    break;  // the device is gone: writeBlock ended the loop
                }
                space -= h;
            }
        }
        pcm_->drop();
        logStatus(bufferFrames, "stop");
    } catch (...) {
        // Only the status line can throw (allocation); the output ends as stopped.
    }
    // Released on this thread, so the join in stop() also waits for it.
    pcm_.reset();
}

void AudioOutput::runMme(std::string device, std::promise<std::string> opened) noexcept {
    platform::raiseToRealtimePriority(60);
    std::string error;
    std::uint64_t bufferFrames = 0;
    try {
        // The device list is fetched only for a name that starts with a digit; with the empty
        // list, everything else becomes "default".
        const bool numbered = !device.empty() && device[0] >= '0' && device[0] <= '9';
        const std::string name =
            mmeDeviceName(device, numbered ? platform::AlsaPcm::playbackDevices() : std::vector<std::string>{});
        platform::PcmOpenResult pcm = platform::AlsaPcm::open(name, false);
        if (pcm.pcm == nullptr) {
            error = alsaOutputName(kApiMme, false) + ": " + pcm.error;
        } else {
            platform::PcmSetup wanted;
            wanted.format = PcmSampleFormat::S16LE;
            wanted.rate = static_cast<std::uint32_t>(sampleRate_);
            wanted.periodFrames = static_cast<std::uint32_t>(frames_);
            wanted.periods = mmeBufferCount(sampleRate_, frames_, latencyMs_);
            wanted.exactPeriod = false;
            platform::PcmSetup actual;
            std::string refusal;
            const int code = pcm.pcm->configure(wanted, actual, refusal);
            if (code < 0) {
                error = alsaOutputName(kApiMme, false) + ": ALSA device " + shownName(name) + ": " + refusal;
            } else {
                // Takes the granted period as the block, so that the free space divides into whole
                // periods in the loop below.
                frames_ = static_cast<std::int32_t>(actual.periodFrames);
                bufferFrames = static_cast<std::uint64_t>(actual.periodFrames) * actual.periods;
                apiName_ = "mme";
                deviceName_ = name;
                formatName_ = "int16";
                formatIndex_ = kFormatInt16;
                pcm_ = std::move(pcm.pcm);
                prepareBuffers(static_cast<std::uint32_t>(frames_));
            }
        }
    } catch (...) {
        error = alsaOutputName(kApiMme, false) + ": the device cannot be opened";
    }
    opened.set_value(error);
    if (!error.empty()) return;
    stats_ = OutputStatistics{};
    inUnderrun_ = false;
    dropouts_.store(0);
    stats_.startMs = stats_.lastLogMs = platform::bootTimeMs();
    const auto h = static_cast<std::uint64_t>(frames_);
    try {
        while (running_.load()) {
            const std::uint64_t now = platform::bootTimeMs();
            if (now - stats_.lastLogMs >= 5000) {
                stats_.lastLogMs = now;
                logStatus(bufferFrames, "running");
            }
            const long available = pcm_->available();
            if (available < 0) {
                if (available == -EPIPE) noteUnderrun(true);
                if (pcm_->recover(static_cast<int>(available)) < 0) lose(available);
                continue;
            }
            // Every period of the device buffer is one wave buffer; all free means none queued.
            noteUnderrun(static_cast<std::uint64_t>(available) >= bufferFrames && stats_.cycles > 0);
            // There is no fill target here: each whole free period is filled, so the number of
            // periods sets the latency. 1300 free frames with periods of 512 make 2 blocks.
            std::uint64_t free = static_cast<std::uint64_t>(available) / h;
            bool wrote = false;
            for (; free > 0 && running_.load(); --free) {
                renderBlock(static_cast<std::uint32_t>(h));
                if (!writeBlock(static_cast<std::uint32_t>(h))) break;  // the device is gone
                wrote = true;
            }
            // Waits only when nothing was written; otherwise the free space is read again at once.
            // The short wait keeps the loop responsive to stop(), and a failed wait counts as a
            // timeout, leaving the error to the next available().
            if (!wrote && running_.load()) {
                if (pcm_->wait(2) > 0) {
                    ++stats_.wakeups;
                } else {
                    ++stats_.waitTimeouts;
                }
            }
        }
        logStatus(bufferFrames, "stop");
        pcm_->drop();
    } catch (...) {}
    pcm_.reset();
}

// Does not return until `run` clears or the device fails, and raises the priority of the caller's
// own thread. Each underrun error is counted, without the grouping into episodes that AudioOutput
// does.
void runInlineWaveOut(BlockSource& render, std::int32_t sampleRate, std::atomic<bool>& run, const std::string& device,
                      std::atomic<std::uint64_t>* underruns, OutputTiming* timing) {
    const auto lost = [&device](long code) {
        return std::runtime_error("the ALSA device " + shownName(device) + " stopped playing (" +
                                  platform::AlsaPcm::errorText(static_cast<int>(code)) + ")");
    };
    constexpr std::uint32_t kFrames = 512;
    platform::PcmOpenResult opened = platform::AlsaPcm::open(device, false);
    if (opened.pcm == nullptr) throw std::runtime_error("Cannot open default audio output: " + opened.error);
    platform::PcmSetup wanted;
    wanted.format = PcmSampleFormat::S16LE;
    wanted.rate = static_cast<std::uint32_t>(sampleRate);
    wanted.periodFrames = kFrames;
    wanted.periods = 6;
    wanted.exactPeriod = false;
    platform::PcmSetup actual;
    std::string refusal;
    if (opened.pcm->configure(wanted, actual, refusal) < 0)
        throw std::runtime_error("Cannot open default audio output: ALSA device " + shownName(device) + ": " + refusal);
    platform::AlsaPcm& pcm = *opened.pcm;
    // The granted period may differ from the 512 requested, so the buffers and blocks below use
    // this value.
    const std::uint32_t frames = actual.periodFrames;
    std::vector<float> planes(2 * static_cast<std::size_t>(frames));
    float* pointers[2] = {planes.data(), planes.data() + frames};
    std::vector<float> mix(2 * static_cast<std::size_t>(frames));
    // Two channels of 16 bits make 4 bytes per frame, the same step the write below uses.
    std::vector<std::uint8_t> bytes(4 * static_cast<std::size_t>(frames));
    platform::raiseToRealtimePriority(60);
    while (run.load()) {
        const long available = pcm.available();
        if (available < 0) {
            if (available == -EPIPE && underruns != nullptr) underruns->fetch_add(1, std::memory_order_relaxed);
            if (pcm.recover(static_cast<int>(available)) < 0) throw lost(available);
            continue;
        }
        std::uint64_t free = static_cast<std::uint64_t>(available) / frames;
        if (free == 0) {
            pcm.wait(10);
            continue;
        }
        for (; free > 0 && run.load(); --free) {
            {
                // The scope ends before the write, so the section covers only rendering and
                // conversion, not the device calls or the throw.
                const RealtimeSection section;
                if (timing != nullptr)
                    timing->block(platform::steadyNs(), frames, static_cast<std::uint32_t>(sampleRate));
                try {
                    render.render(frames, pointers);
                } catch (...) {
                    std::fill(planes.begin(), planes.end(), 0.0f);
                }
                for (std::uint32_t i = 0; i < frames; ++i) {
                    mix[2 * i] = pointers[0][i];
                    mix[2 * i + 1] = pointers[1][i];
                }
                convertOutputSamples(mix.data(), frames, false, kFormatInt16, bytes.data());
            }
            std::uint32_t done = 0;
            // Checks `run` as well, so a stop request can abandon the rest of a block. Frames
            // already accepted are skipped on the next write, and a successful recovery resumes at
            // the same position.
            while (done < frames && run.load()) {
                const long written = pcm.write(bytes.data() + done * 4, frames - done);
                if (written >= 0) {
                    done += static_cast<std::uint32_t>(written);
                } else if (written != -EAGAIN) {
                    if (written == -EPIPE && underruns != nullptr) underruns->fetch_add(1, std::memory_order_relaxed);
                    if (pcm.recover(static_cast<int>(written)) < 0) throw lost(written);
                }
            }
        }
    }
    pcm.drop();
}

}  // namespace sonnarius::audio
