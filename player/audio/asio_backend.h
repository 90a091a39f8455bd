#pragma once
#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "player/audio/block_source.h"
#include "player/audio/driver_host.h"
#include "player/audio/output_counters.h"

// The player's output through the driver interface ("asio" on the command line): selects and
// loads a driver, insists on the organ's rate and an exact buffer size, creates the buffers and
// plays one block per buffer half on the driver's thread.
namespace sonnarius::audio {

// A buffer size n within [minimum, maximum] that the driver's granularity allows: −1 powers of two
// times the minimum, 0 any, ≥ 1 steps from the minimum, below −1 none.
bool bufferSizeAccepted(std::int32_t n, std::int32_t minimum, std::int32_t maximum, std::int32_t granularity);

// The refusal of the reference check after the start: the organ must run at kReferenceRateHz and,
// unless a series plan sets other sizes, in blocks of kReferenceBlockFrames. Empty when accepted.
std::string referenceOutputRefusal(std::int32_t sampleRate, std::int32_t frames, bool seriesPlan);

// Frames the engine renders silent before the first audible block: ceil(rate × ms / 1000) with the
// driver output in benchmark mode, else 0.
std::uint64_t asioWarmupFrames(std::int32_t sampleRate, std::int32_t warmupMs, bool driverOutput, bool benchmark);

struct AsioBackendSetup {
    DriverHost* host = nullptr;
    // The rate polls' pause; a test passes one that only counts.
    std::function<void(std::chrono::milliseconds)> pause;
};

class AsioBackend final : private DriverCallbacks {
public:
    explicit AsioBackend(AsioBackendSetup setup);
    ~AsioBackend() override;
    AsioBackend(const AsioBackend&) = delete;
    AsioBackend& operator=(const AsioBackend&) = delete;

    // Returns "<driver name> / <rate> Hz / <frames> frames"; throws std::runtime_error with the
    // refusal's text (after undoing what was done). `driverName` (with or without "asio:") wins
    // over `driverIndex` when it is not empty; `requestedFrames` below 1 takes the preferred size.
    std::string open(std::int32_t driverIndex, std::int32_t organRate, BlockSource& render, void* sysRef,
                     std::int32_t requestedFrames, const std::vector<std::int32_t>& channels,
                     const std::string& driverName);
    // Stops, waits for a running callback, disposes the buffers and unloads the driver, each only
    // when owed. Safe when nothing is open.
    void close();

    std::int32_t frames() const { return frames_; }
    std::int32_t organRate() const { return organRate_; }
    const std::vector<std::int32_t>& sampleTypes() const { return sampleTypes_; }
    OutputCounters& counters() { return counters_; }
    const OutputCounters& counters() const { return counters_; }
    std::uint64_t xruns() const { return host_.xruns(); }
    // Why the driver stopped calling back on its own ("the audio server stopped"); empty while it
    // plays. The supervision loop asks every round.
    std::string stoppedReason() const { return host_.stoppedReason(); }
    // The buffer length the driver said it now runs at when that is not the open buffers' (a JACK
    // server whose period a user changed): the buffers play silence until the output is reopened.
    // 0 while the lengths agree. Audio worker thread.
    std::int32_t changedBufferSize() const {
        const std::int32_t told = toldFrames_.load(std::memory_order_acquire);
        return told > 0 && told != frames_ ? told : 0;
    }
    // The open driver's name ("JACK", "ALSA"), empty when none is open.
    std::string driverName() const;
    // The technical mode plays silence while everything else runs as usual.
    void setMuted(bool muted) { muted_.store(muted, std::memory_order_relaxed); }
    // Latencies of the open driver in frames (0 when the driver cannot tell).
    std::pair<std::int32_t, std::int32_t> latencies();

    // The driver's callbacks; public through the interface only.
    void bufferSwitch(std::int32_t halfIndex, bool directProcess) noexcept override;
    void bufferSwitchTimeInfo(const TimeInfo& time, std::int32_t halfIndex, bool directProcess) noexcept override;
    void sampleRateDidChange(double rate) noexcept override;
    std::int32_t driverMessage(std::int32_t selector, std::int32_t value) noexcept override;

private:
    void renderHalf(std::int32_t halfIndex, const BlockTime& time) noexcept;
    std::string openSteps(std::int32_t driverIndex, std::int32_t organRate, BlockSource& render, void* sysRef,
                          std::int32_t requestedFrames, const std::vector<std::int32_t>& channels,
                          const std::string& driverName);

    DriverHost& host_;
    std::function<void(std::chrono::milliseconds)> pause_;
    BlockSource* render_ = nullptr;
    std::vector<BufferInfo> bufferInfos_;
    std::vector<std::int32_t> sampleTypes_;
    std::vector<float> staging_;  // channel-major: channel c at [c × frames, (c + 1) × frames)
    std::vector<float*> stagingChannels_;
    bool claimed_ = false;
    bool driverLoaded_ = false;
    bool buffersCreated_ = false;
    bool started_ = false;
    std::int32_t frames_ = 0;
    std::int32_t organRate_ = 0;
    std::size_t channelCount_ = 2;
    std::atomic<bool> active_{false};
    std::atomic<std::uint32_t> callbacksInFlight_{0};
    std::atomic<bool> muted_{false};
    std::atomic<std::int32_t> toldFrames_{0};  // the length the driver's last buffer-size message gave
    OutputCounters counters_;
};

}  // namespace sonnarius::audio
