#pragma once
#include <cstdint>
#include <string>

#include "player/audio/driver_records.h"

namespace sonnarius::audio {

// One driver object: the calls the host functions forward to. Everything runs on the audio
// worker thread except the callbacks, which the driver makes on its own thread after `start`.
class AudioDriver {
public:
    virtual ~AudioDriver() = default;

    virtual bool init(void* sysRef) = 0;
    virtual std::string driverName() const = 0;
    virtual std::int32_t driverVersion() const = 0;
    virtual std::string errorMessage() const = 0;
    virtual DriverError start() = 0;
    virtual DriverError stop() = 0;
    virtual DriverError getChannels(std::int32_t& inputs, std::int32_t& outputs) = 0;
    virtual DriverError getLatencies(std::int32_t& input, std::int32_t& output) = 0;
    virtual DriverError getBufferSize(std::int32_t& minimum, std::int32_t& maximum, std::int32_t& preferred,
                                      std::int32_t& granularity) = 0;
    virtual DriverError canSampleRate(double rate) = 0;
    virtual DriverError getSampleRate(double& rate) = 0;
    virtual DriverError setSampleRate(double rate) = 0;
    virtual DriverError getChannelInfo(ChannelInfo& info) = 0;
    virtual DriverError createBuffers(BufferInfo* infos, std::int32_t count, std::int32_t frames,
                                      DriverCallbacks* callbacks) = 0;
    virtual DriverError disposeBuffers() = 0;
    // Periods the device played late or missed since the buffers were created.
    virtual std::uint64_t xruns() const = 0;
    // Why the driver stopped calling back on its own (its server or device went away), for the
    // person at the player; empty while it plays. Any thread.
    virtual std::string stoppedReason() const { return {}; }
};

}  // namespace sonnarius::audio
