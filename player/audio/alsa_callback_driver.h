#pragma once
#include <atomic>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "platform/alsa_pcm.h"
#include "player/audio/audio_driver.h"
#include "player/audio/playback_pcm.h"

namespace sonnarius::audio {

struct AlsaDriverConfig {
    std::string pcmName = "default";
    // The device's sample form; none: the first the device takes of 32-bit, 24-bit packed,
    // 16-bit integer and float.
    std::optional<platform::PcmSampleFormat> format;
    std::int32_t preferredFrames = 256;
    // Opens the device by `pcmName`; null: the ALSA device. Must outlive the driver.
    PlaybackPcmOpener* opener = nullptr;
};

// The driver "ALSA:<pcm>": a thread of its own plays one period per buffer half through the PCM
// in the PCM's integer or float form, with two periods in the device buffer.
class AlsaCallbackDriver final : public AudioDriver {
public:
    explicit AlsaCallbackDriver(AlsaDriverConfig config) : config_(std::move(config)) {}
    ~AlsaCallbackDriver() override;

    bool init(void* sysRef) override;
    std::string driverName() const override { return "ALSA"; }
    std::int32_t driverVersion() const override { return 1; }
    std::string errorMessage() const override { return error_; }
    DriverError start() override;
    DriverError stop() override;
    DriverError getChannels(std::int32_t& inputs, std::int32_t& outputs) override;
    DriverError getLatencies(std::int32_t& input, std::int32_t& output) override;
    DriverError getBufferSize(std::int32_t& minimum, std::int32_t& maximum, std::int32_t& preferred,
                              std::int32_t& granularity) override;
    DriverError canSampleRate(double rate) override;
    DriverError getSampleRate(double& rate) override;
    DriverError setSampleRate(double rate) override;
    DriverError getChannelInfo(ChannelInfo& info) override;
    DriverError createBuffers(BufferInfo* infos, std::int32_t count, std::int32_t frames,
                              DriverCallbacks* callbacks) override;
    DriverError disposeBuffers() override;
    std::uint64_t xruns() const override { return xruns_.load(std::memory_order_relaxed); }
    std::string stoppedReason() const override;

private:
    void run() noexcept;
    std::int32_t sampleType() const;

    AlsaDriverConfig config_;
    std::string error_;
    std::unique_ptr<PlaybackPcm> pcm_;
    platform::PcmSampleFormat format_ = platform::PcmSampleFormat::S32LE;
    platform::PcmLimits limits_;
    std::uint32_t rate_ = 48000;
    std::uint32_t frames_ = 0;
    std::uint32_t pcmChannels_ = 0;
    std::vector<std::int32_t> channels_;
    std::vector<std::uint8_t> halves_;  // per channel two halves of `frames_` samples
    std::vector<std::uint8_t> period_;  // one interleaved period as the PCM takes it
    DriverCallbacks* callbacks_ = nullptr;
    std::thread thread_;
    std::atomic<bool> running_{false};
    std::atomic<std::uint64_t> xruns_{0};
    std::atomic<int> lostCode_{0};  // the error that ended the thread on its own, 0 while none did
};

}  // namespace sonnarius::audio
