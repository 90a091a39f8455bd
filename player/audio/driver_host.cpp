/*
 * Forwards the ASIO calls to the current driver, or answers kDriverNotPresent when there is none.
 * loadDriver lets AsioDrivers set current_, a borrowed pointer whose object the driver list owns.
 * JackDriver then needs ASIOInit before it accepts buffers, and ASIOCreateBuffers before it
 * starts. A failed init clears current_, after which the calls behave as if nothing were loaded
 * until the next successful load.
 */
#include "player/audio/driver_host.h"

#include <algorithm>
#include <cstring>

namespace sonnarius::audio {

namespace {
template <std::size_t N>
void copyText(std::array<char, N>& target, const std::string& text) {
    // One byte is kept for the zero: a 40-character text in a 32-byte array leaves 31 characters.
    const std::size_t n = std::min(text.size(), N - 1);
    std::memcpy(target.data(), text.data(), n);
    target[n] = '\0';
}
}  // namespace

// Goes by the list's own index rather than current_, so a driver whose init failed is released
// here too.
DriverHost::~DriverHost() {
    if (drivers_) drivers_->removeCurrentDriver();
}

AsioDrivers& DriverHost::drivers() {
    if (!drivers_) drivers_.emplace(enumeration_.enumerate(), factory_);
    return *drivers_;
}

DriverError DriverHost::ASIOInit(DriverInfo& info) {
    // Set before anything can fail, so both failing returns leave this name and version 0; the
    // error text is written only once a driver has been asked.
    copyText(info.name, "No ASIO Driver");
    info.driverVersion = 0;
    if (current_ == nullptr) return kDriverNotPresent;
    if (current_->init(info.sysRef)) {
        copyText(info.errorMessage, "No ASIO Driver Error");
        copyText(info.name, current_->driverName());
        info.driverVersion = current_->driverVersion();
        return kDriverOk;
    }
    copyText(info.errorMessage, current_->errorMessage());
    // The object stays with its list entry until the next load or removal releases it.
    current_ = nullptr;
    return kDriverNotPresent;
}

DriverError DriverHost::ASIOExit() {
    // Removal destroys the driver object, so current_ must be cleared with it; a second call finds
    // it null and still answers kDriverOk.
    if (current_ != nullptr && drivers_) drivers_->removeCurrentDriver();
    current_ = nullptr;
    return kDriverOk;
}

DriverError DriverHost::ASIOStart() { return current_ != nullptr ? current_->start() : kDriverNotPresent; }
DriverError DriverHost::ASIOStop() { return current_ != nullptr ? current_->stop() : kDriverNotPresent; }

DriverError DriverHost::ASIOGetChannels(std::int32_t& inputs, std::int32_t& outputs) {
    if (current_ == nullptr) {
        inputs = outputs = 0;
        return kDriverNotPresent;
    }
    return current_->getChannels(inputs, outputs);
}

DriverError DriverHost::ASIOGetLatencies(std::int32_t& input, std::int32_t& output) {
    if (current_ == nullptr) {
        input = output = 0;
        return kDriverNotPresent;
    }
    return current_->getLatencies(input, output);
}

DriverError DriverHost::ASIOGetBufferSize(std::int32_t& minimum, std::int32_t& maximum, std::int32_t& preferred,
                                          std::int32_t& granularity) {
    if (current_ == nullptr) {
        minimum = maximum = preferred = granularity = 0;
        return kDriverNotPresent;
    }
    return current_->getBufferSize(minimum, maximum, preferred, granularity);
}

DriverError DriverHost::ASIOCanSampleRate(double rate) {
    return current_ != nullptr ? current_->canSampleRate(rate) : kDriverNotPresent;
}
DriverError DriverHost::ASIOGetSampleRate(double& rate) {
    return current_ != nullptr ? current_->getSampleRate(rate) : kDriverNotPresent;
}
DriverError DriverHost::ASIOSetSampleRate(double rate) {
    return current_ != nullptr ? current_->setSampleRate(rate) : kDriverNotPresent;
}

DriverError DriverHost::ASIOGetChannelInfo(ChannelInfo& info) {
    if (current_ == nullptr) {
        copyText(info.name, "None");
        info.channelGroup = -1;
        info.type = 0;
        return kDriverNotPresent;
    }
    return current_->getChannelInfo(info);
}

DriverError DriverHost::ASIOCreateBuffers(BufferInfo* infos, std::int32_t count, std::int32_t frames,
                                          DriverCallbacks* callbacks) {
    if (current_ == nullptr) {
        // Both halves are cleared so that no stale pointer survives the refusal; a null infos or a
        // count below 1 ends the loop at once.
        for (std::int32_t i = 0; infos != nullptr && i < count; ++i)
            infos[i].buffers[0] = infos[i].buffers[1] = nullptr;
        return kDriverNotPresent;
    }
    return current_->createBuffers(infos, count, frames, callbacks);
}

// JackDriver waits out its running cycle and deactivates its client before it drops the halves, so
// it needs no ASIOStop first.
DriverError DriverHost::ASIODisposeBuffers() {
    return current_ != nullptr ? current_->disposeBuffers() : kDriverNotPresent;
}

}  // namespace sonnarius::audio
