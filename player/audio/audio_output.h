#pragma once
#include <array>
#include <atomic>
#include <cstdint>
#include <filesystem>
#include <future>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "platform/alsa_pcm.h"
#include "platform/output_log.h"
#include "player/audio/block_source.h"
#include "player/audio/output_counters.h"

// The stereo outputs "wasapi" and "mme" on ALSA: "wasapi" exclusive plays a PCM without any
// conversion in the first sample form it takes (float32, int32_24, int24, int16), "wasapi"
// shared plays float32 through ALSA's converting layer in blocks of the device period, and
// "mme" plays 16-bit integers in n periods. A thread of the output renders and writes the
// blocks; its status lines go to "PerfAudioOut.log", written off that thread (writeStatusLog).
namespace sonnarius::audio {

inline constexpr std::int32_t kApiWasapi = 1;
inline constexpr std::int32_t kApiMme = 2;

// How a refusal names the output: the API word of the command line and the ALSA form behind it,
// "wasapi output (ALSA exclusive)", "wasapi output (ALSA shared)" or "mme output (ALSA 16-bit)".
std::string alsaOutputName(std::int32_t api, bool exclusive);
// Periods of the "mme" output: latency ≥ 1 ms: max(2, ⌊latency × rate / 1000 / frames⌋);
// latency 0: max(4, ⌈rate × 0.06 / frames⌉).
std::uint32_t mmeBufferCount(std::int32_t sampleRate, std::int32_t frames, std::int32_t latencyMs);
// Frames the "wasapi" output keeps queued: with a latency, its frames but at least one block and
// at most the buffer; else the whole buffer.
std::uint64_t wasapiFillTarget(std::int32_t latencyMs, std::int32_t sampleRate, std::uint64_t blockFrames,
                               std::uint64_t bufferFrames);
// The "mme" device argument: empty or not a number → "default"; a number → that entry of the
// playback PCM list, or "default" when the list has none with that index.
std::string mmeDeviceName(const std::string& device, const std::vector<std::string>& playbackPcms);

struct OutputStatistics {
    std::uint64_t wakeups = 0;
    std::uint64_t cycles = 0;
    std::uint64_t getBufferFailures = 0;
    std::uint64_t queuedFramesTotal = 0;
    std::uint64_t waitTimeouts = 0;
    std::uint64_t renderNs = 0;
    std::uint64_t intervalNs = 0;
    std::uint64_t lastCycleNs = 0;
    std::uint64_t startMs = 0;
    std::uint64_t lastLogMs = 0;
    std::uint64_t dropouts = 0;
    std::uint64_t lateOrSilentNs = 0;  // OutputTiming's: how long the dropouts lasted
};

// One "PerfAudioOut.log" line (label "running" or "stop"), numbers in the classic form.
std::string outputStatusLine(const std::string& label, const std::string& apiName, const std::string& formatName,
                             std::int64_t frames, std::int64_t bufferFrames, std::int32_t latencyMs,
                             std::int32_t sampleRate, const OutputStatistics& s, std::uint64_t nowMs);

class AudioOutput {
public:
    explicit AudioOutput(std::filesystem::path logPath = "PerfAudioOut.log")
        : log_("output status log", std::move(logPath)) {}
    ~AudioOutput();
    AudioOutput(const AudioOutput&) = delete;
    AudioOutput& operator=(const AudioOutput&) = delete;

    // Starts the output thread and waits until it opened the device. Returns
    // "api=<name>;frames=<n>;format=<name>;latency_ms=<n>"; throws std::runtime_error with the
    // open failure. `device` is an ALSA PCM name for "wasapi" (empty: "default") and a device
    // number for "mme".
    std::string start(std::int32_t api, const std::string& device, const std::string& wasapiMode,
                      std::int32_t sampleRate, std::int32_t frames, BlockSource& render, std::int32_t latencyMs);
    void stop();

    std::int32_t frames() const { return frames_; }
    std::int32_t latencyMs() const { return latencyMs_; }
    const std::string& apiName() const { return apiName_; }
    const std::string& formatName() const { return formatName_; }
    // Underruns of this output (one per episode); read from any thread.
    std::uint64_t dropouts() const { return dropouts_.load(std::memory_order_relaxed); }
    bool running() const { return running_.load(); }
    // Why the output stopped on its own (the device went away), naming the device and ALSA's
    // reason; empty while it plays or after stop(). Any thread.
    std::string stoppedReason() const;
    // Writes the status lines the output thread took since the last call to "PerfAudioOut.log" (an
    // OutputLog: a slow reader is waited for, a line not written is counted and reported). The
    // audio worker's, while the output plays; stop() writes the last ones. One caller at a time.
    void writeStatusLog();
    OutputCounters& counters() { return counters_; }
    const OutputCounters& counters() const { return counters_; }
    void setMuted(bool muted) { muted_.store(muted, std::memory_order_relaxed); }

private:
    void runWasapi(std::string device, std::string mode, std::promise<std::string> opened) noexcept;
    void runMme(std::string device, std::promise<std::string> opened) noexcept;
    std::string openWasapi(const std::string& device, const std::string& mode, std::uint64_t& bufferFrames);
    void prepareBuffers(std::uint32_t frames);
    void renderBlock(std::uint32_t frames) noexcept;
    bool writeBlock(std::uint32_t frames) noexcept;
    void noteUnderrun(bool underrun) noexcept;
    // The device failed for good with `code`: the output thread ends its loop.
    void lose(long code) noexcept;
    // The output thread's status at this moment, handed to writeStatusLog without waiting.
    void logStatus(std::uint64_t bufferFrames, const char* label);

    // A status line's figures: taken on the output thread, formatted and written off it.
    struct StatusRecord {
        const char* label = "";
        std::uint64_t bufferFrames = 0;
        std::uint64_t nowMs = 0;
        OutputStatistics stats;
    };
    static constexpr std::uint32_t kStatusSlots = 16;  // 80 s of lines at one per 5 s
    std::array<StatusRecord, kStatusSlots> statusRing_{};
    std::atomic<std::uint32_t> statusWritten_{0};  // records the output thread put
    std::atomic<std::uint32_t> statusTaken_{0};    // records writeStatusLog took
    std::atomic<std::uint64_t> statusDropped_{0};  // records a full ring refused
    platform::OutputLog log_;
    std::int32_t api_ = 0;
    std::int32_t sampleRate_ = 0;  // start() gives it
    std::int32_t frames_ = 256;
    std::int32_t latencyMs_ = 0;
    BlockSource* render_ = nullptr;
    std::atomic<bool> running_{false};
    std::thread thread_;
    std::unique_ptr<platform::AlsaPcm> pcm_;
    int formatIndex_ = 3;
    std::string apiName_ = "none";
    std::string formatName_ = "none";
    std::vector<float> planes_;  // left then right, `frames_` each
    float* planePointers_[2] = {nullptr, nullptr};
    std::vector<float> mixBuffer_;
    std::vector<std::uint8_t> deviceBlock_;
    OutputStatistics stats_;
    bool inUnderrun_ = false;
    std::atomic<std::uint64_t> dropouts_{0};
    std::atomic<bool> muted_{false};
    std::atomic<int> lostCode_{0};  // the error that ended the output on its own, 0 while none did
    std::string deviceName_;        // the open PCM's name, written before the output plays
    OutputCounters counters_;
};

// The player's fallback when no output API was chosen: the default device, 16-bit stereo, six
// periods of 512 frames, rendered straight on the calling thread until `run` clears. Throws
// std::runtime_error "Cannot open default audio output: <the device and ALSA's reason>", or,
// when the device goes away while playing, "the ALSA device <name> stopped playing (<reason>)".
// Underruns are counted into `underruns` when given.
void runInlineWaveOut(BlockSource& render, std::int32_t sampleRate, std::atomic<bool>& run,
                      const std::string& device = "default", std::atomic<std::uint64_t>* underruns = nullptr,
                      OutputTiming* timing = nullptr);

}  // namespace sonnarius::audio
