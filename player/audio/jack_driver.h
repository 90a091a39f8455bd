#pragma once
#include <atomic>
#include <memory>
#include <string>
#include <vector>

#include "platform/jack_client.h"
#include "player/audio/audio_driver.h"

namespace sonnarius::audio {

// A client name of this process's own: `base`, cut to leave room for a server's "-01" within
// `limit` bytes, then "-" and the process id.
// No client of another process holds it, as one that ended may still hold `base`. Any thread.
std::string processClientName(const std::string& base, std::size_t limit);

// The driver "JACK": the player is a client of a running server (it never starts one) and plays
// 32-bit float at the server's rate and period. Each server period is one buffer half: the host
// fills it, then it is copied to the client's output ports, which are connected to the server's
// physical playback ports.
//
// The period is the server's, shared by every client, so an ordinary player never changes it.
// A driver made with `PeriodChange::Allowed` (the load-test host, whose launcher asks for a
// buffer length per run, as a card's own driver would set it) asks the server for the buffer
// length it is given and puts the server's former period back when its buffers are disposed.
// When the server's period changes under the open buffers (a user's JACK control panel), the
// cycles play silence and the host hears of the new length through its buffer-size message; it
// reopens at it off the audio thread.
class JackDriver final : public AudioDriver, private platform::JackClientHandler {
public:
    enum class PeriodChange { Refused, Allowed };
    explicit JackDriver(std::string clientName = "Sonnarius", PeriodChange periodChange = PeriodChange::Refused);
    ~JackDriver() override;

    bool init(void* sysRef) override;
    std::string driverName() const override { return "JACK"; }
    // The name the server gave the client: empty before `init`. Not on the process thread.
    std::string clientName() const;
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
    void process(std::uint32_t frames) noexcept override;
    void bufferSizeChanged(std::uint32_t frames) noexcept override;
    void sampleRateChanged(std::uint32_t rate) noexcept override;
    void xrun() noexcept override;
    void serverGone() noexcept override;
    // Lets a running cycle finish and makes later ones play silence, before the client is
    // deactivated: the JACK library cancels the client's thread on deactivation, and a cancel
    // that lands inside a block would end the process.
    void quiesce();

    // Puts back the period the server ran at before createBuffers changed it.
    void restorePeriod();

    std::string clientName_;
    PeriodChange periodChange_;
    std::uint32_t formerPeriod_ = 0;  // not 0 while this driver runs the server at another period
    std::string error_;
    std::unique_ptr<platform::JackClient> client_;
    std::vector<std::string> physical_;
    std::vector<platform::JackPortHandle> ports_;
    std::vector<std::int32_t> channels_;
    std::vector<float> halves_;  // per channel two halves of `frames_` floats
    // Read on the server's threads (the cycle, the notifications): set once the buffers exist.
    std::atomic<DriverCallbacks*> callbacks_{nullptr};
    std::uint32_t frames_ = 0;
    std::int32_t half_ = 0;
    std::uint64_t position_ = 0;
    std::atomic<std::uint64_t> xruns_{0};
    std::atomic<bool> stopping_{false};
    std::atomic<std::uint32_t> inProcess_{0};
    std::atomic<bool> serverGone_{false};  // set on the library's thread when the server shut down
};

}  // namespace sonnarius::audio
