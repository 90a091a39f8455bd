#pragma once
#include <atomic>
#include <memory>
#include <optional>

#include "player/audio/driver_catalogue.h"

// The host side of the driver interface: one current driver for the process's driver output,
// reached through these functions only. Without a driver every function answers
// kDriverNotPresent and fills its outputs with neutral values, so no caller meets a missing one.
namespace sonnarius::audio {

class DriverHost {
public:
    // The list is enumerated on first use and never again (drivers that appear later are seen
    // after a restart).
    DriverHost(DriverEnumeration& enumeration, DriverFactory& factory) : enumeration_(enumeration), factory_(factory) {}
    ~DriverHost();
    DriverHost(const DriverHost&) = delete;
    DriverHost& operator=(const DriverHost&) = delete;

    AsioDrivers& drivers();
    // Why `name` is not among the drivers, as the enumeration knows it; empty when it does not say.
    std::string missingReason(const std::string& name) const { return enumeration_.missingReason(name); }
    bool loadDriver(const std::string& name) { return drivers().loadDriver(name, current_); }
    AudioDriver* currentDriver() const { return current_; }

    DriverError ASIOInit(DriverInfo& info);
    DriverError ASIOExit();
    DriverError ASIOStart();
    DriverError ASIOStop();
    DriverError ASIOGetChannels(std::int32_t& inputs, std::int32_t& outputs);
    DriverError ASIOGetLatencies(std::int32_t& input, std::int32_t& output);
    DriverError ASIOGetBufferSize(std::int32_t& minimum, std::int32_t& maximum, std::int32_t& preferred,
                                  std::int32_t& granularity);
    DriverError ASIOCanSampleRate(double rate);
    DriverError ASIOGetSampleRate(double& rate);
    DriverError ASIOSetSampleRate(double rate);
    DriverError ASIOGetChannelInfo(ChannelInfo& info);
    DriverError ASIOCreateBuffers(BufferInfo* infos, std::int32_t count, std::int32_t frames,
                                  DriverCallbacks* callbacks);
    DriverError ASIODisposeBuffers();
    std::uint64_t xruns() const { return current_ != nullptr ? current_->xruns() : 0; }
    std::string stoppedReason() const { return current_ != nullptr ? current_->stoppedReason() : std::string(); }

    // Only one driver output may be open: the output claims the host while it is open.
    bool claimOutput() { return !outputClaimed_.exchange(true); }
    void releaseOutput() { outputClaimed_.store(false); }

private:
    DriverEnumeration& enumeration_;
    DriverFactory& factory_;
    std::optional<AsioDrivers> drivers_;
    AudioDriver* current_ = nullptr;
    std::atomic<bool> outputClaimed_{false};
};

}  // namespace sonnarius::audio
