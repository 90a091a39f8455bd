#include "player/audio/jack_driver.h"

#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <thread>

#include "common/realtime.h"

namespace sonnarius::audio {

namespace {
template <std::size_t N>
void copyName(std::array<char, N>& target, const std::string& text) {
    const std::size_t n = std::min(text.size(), N - 1);
    std::memcpy(target.data(), text.data(), n);
    target[n] = '\0';
}
}  // namespace

std::string processClientName(const std::string& base, std::size_t limit) {
    const std::string suffix = "-" + std::to_string(::getpid());
    // Room for the "-01" a server adds to a name it has already, as it does to no longer name.
    const std::size_t room = limit > 3 ? limit - 3 : 0;
    if (room <= suffix.size()) return suffix.substr(0, room);
    return base.substr(0, std::min(base.size(), room - suffix.size())) + suffix;
}

JackDriver::JackDriver(std::string clientName, PeriodChange periodChange)
    : clientName_(std::move(clientName)), periodChange_(periodChange) {}

// The server's own limits for a period (jack2 refuses more than 8192 frames).
constexpr std::int32_t kSmallestPeriod = 16;
constexpr std::int32_t kLargestPeriod = 8192;

JackDriver::~JackDriver() {
    stop();
    disposeBuffers();
}

bool JackDriver::init(void* /*sysRef*/) {
    if (client_ != nullptr) return true;
    platform::JackOpenResult opened = platform::JackClient::open(clientName_);
    if (opened.client == nullptr && opened.refused) {
        // A server that runs but refuses the name (still held by a client of a player that was
        // ended, which the server has not let go of yet) takes a name of this process's own.
        const std::string own = processClientName(clientName_, platform::JackClient::nameLimit());
        opened = platform::JackClient::open(own);
        if (opened.client == nullptr) {
            error_ = opened.error + ": the server refused the client names \"" + clientName_ + "\" and \"" + own +
                     "\" (a client of a program that ended may still hold them; restarting the JACK server frees "
                     "them)";
            return false;
        }
    }
    if (opened.client == nullptr) {
        error_ = opened.error;
        return false;
    }
    client_ = std::move(opened.client);
    if (!client_->setHandler(this)) {
        error_ = "JACK client refused its callbacks";
        client_.reset();
        return false;
    }
    physical_ = client_->physicalPlaybackPorts();
    return true;
}

std::string JackDriver::clientName() const { return client_ != nullptr ? client_->name() : std::string(); }

DriverError JackDriver::start() {
    if (client_ == nullptr || ports_.empty()) return kDriverInvalidMode;
    stopping_.store(false);
    if (!client_->activate()) return kDriverHardwareMalfunction;
    for (std::size_t j = 0; j < ports_.size(); ++j) {
        const auto channel = static_cast<std::size_t>(channels_[j]);
        // An unconnected port still runs the cycle; the listener patches it by hand then.
        if (channel < physical_.size()) client_->connect(client_->portName(ports_[j]), physical_[channel]);
    }
    return kDriverOk;
}

DriverError JackDriver::stop() {
    if (client_ == nullptr) return kDriverNotPresent;
    quiesce();
    client_->deactivate();
    return kDriverOk;
}

void JackDriver::quiesce() {
    stopping_.store(true);
    // A cycle that entered before the flag was raised is waited for; one entering after sees it.
    while (inProcess_.load() != 0) std::this_thread::sleep_for(std::chrono::microseconds(200));
}

DriverError JackDriver::getChannels(std::int32_t& inputs, std::int32_t& outputs) {
    inputs = 0;
    outputs = static_cast<std::int32_t>(std::min<std::size_t>(physical_.size(), 64));
    return client_ != nullptr ? kDriverOk : kDriverNotPresent;
}

DriverError JackDriver::getLatencies(std::int32_t& input, std::int32_t& output) {
    input = 0;
    output = 0;
    if (client_ == nullptr) return kDriverNotPresent;
    // The server fills in a port's latency range some time after the port is connected; until
    // then it reads 0, but an output plays at least one period late.
    const std::uint32_t period = client_->bufferSize();
    output = static_cast<std::int32_t>(ports_.empty() ? period : std::max(period, client_->playbackLatency(ports_[0])));
    return kDriverOk;
}

DriverError JackDriver::getBufferSize(std::int32_t& minimum, std::int32_t& maximum, std::int32_t& preferred,
                                      std::int32_t& granularity) {
    if (client_ == nullptr) return kDriverNotPresent;
    minimum = maximum = preferred = static_cast<std::int32_t>(client_->bufferSize());
    granularity = 0;
    if (periodChange_ == PeriodChange::Allowed) {
        minimum = std::min(minimum, kSmallestPeriod);
        maximum = std::max(maximum, kLargestPeriod);
    }
    return kDriverOk;
}

DriverError JackDriver::canSampleRate(double rate) {
    if (client_ == nullptr) return kDriverNotPresent;
    return static_cast<double>(client_->sampleRate()) == rate ? kDriverOk : kDriverNoClock;
}

DriverError JackDriver::getSampleRate(double& rate) {
    if (client_ == nullptr) return kDriverNotPresent;
    rate = client_->sampleRate();
    return kDriverOk;
}

DriverError JackDriver::setSampleRate(double rate) { return canSampleRate(rate); }

DriverError JackDriver::getChannelInfo(ChannelInfo& info) {
    if (client_ == nullptr) return kDriverNotPresent;
    if (info.isInput || info.channel < 0 || static_cast<std::size_t>(info.channel) >= physical_.size())
        return kDriverInvalidParameter;
    info.type = kSampleFloat32;
    info.channelGroup = 0;
    info.isActive = std::find(channels_.begin(), channels_.end(), info.channel) != channels_.end();
    copyName(info.name, "playback_" + std::to_string(info.channel + 1));
    return kDriverOk;
}

DriverError JackDriver::createBuffers(BufferInfo* infos, std::int32_t count, std::int32_t frames,
                                      DriverCallbacks* callbacks) {
    if (client_ == nullptr) return kDriverNotPresent;
    if (infos == nullptr || count < 1 || callbacks == nullptr || !ports_.empty()) return kDriverInvalidParameter;
    if (frames < 1) return kDriverInvalidMode;
    const std::uint32_t period = client_->bufferSize();
    if (static_cast<std::uint32_t>(frames) != period && periodChange_ == PeriodChange::Allowed) {
        // The server may refuse or pick another length; only the length it really runs counts.
        const bool asked = client_->setBufferSize(static_cast<std::uint32_t>(frames));
        if (client_->bufferSize() != period && formerPeriod_ == 0) formerPeriod_ = period;
        if (!asked) error_ = "the JACK server refused a period of " + std::to_string(frames) + " frames";
    }
    if (static_cast<std::uint32_t>(frames) != client_->bufferSize()) {
        restorePeriod();
        return kDriverInvalidMode;
    }
    frames_ = static_cast<std::uint32_t>(frames);
    halves_.assign(static_cast<std::size_t>(count) * 2 * frames_, 0.0f);
    for (std::int32_t j = 0; j < count; ++j) {
        platform::JackPortHandle port = client_->registerAudioOutput("out_" + std::to_string(infos[j].channelNum + 1));
        if (port == nullptr) {
            disposeBuffers();
            return kDriverNoMemory;
        }
        ports_.push_back(port);
        channels_.push_back(infos[j].channelNum);
        float* base = halves_.data() + static_cast<std::size_t>(j) * 2 * frames_;
        infos[j].buffers[0] = base;
        infos[j].buffers[1] = base + frames_;
    }
    half_ = 0;
    position_ = 0;
    callbacks_.store(callbacks, std::memory_order_release);
    return kDriverOk;
}

DriverError JackDriver::disposeBuffers() {
    if (client_ == nullptr) return kDriverNotPresent;
    quiesce();
    client_->deactivate();
    for (platform::JackPortHandle port : ports_) client_->unregisterPort(port);
    ports_.clear();
    channels_.clear();
    callbacks_.store(nullptr, std::memory_order_release);
    halves_.clear();
    restorePeriod();
    return kDriverOk;
}

void JackDriver::restorePeriod() {
    if (formerPeriod_ == 0 || client_ == nullptr) return;
    if (client_->bufferSize() != formerPeriod_) client_->setBufferSize(formerPeriod_);
    formerPeriod_ = 0;
}

void JackDriver::process(std::uint32_t frames) noexcept {
    const RealtimeSection section;
    inProcess_.fetch_add(1);
    DriverCallbacks* const callbacks = callbacks_.load(std::memory_order_acquire);
    if (stopping_.load() || callbacks == nullptr || frames != frames_) {
        // The server changed its period under us: silence until the host reopens.
        for (platform::JackPortHandle port : ports_)
            std::memset(client_->audioBuffer(port, frames), 0, frames * sizeof(float));
        inProcess_.fetch_sub(1);
        return;
    }
    TimeInfo time;
    time.flags = kTimeInfoSamplePositionValid | kTimeInfoSystemTimeValid;
    time.samplePosition = position_;
    time.systemTimeNs = platform::JackClient::timeUs() * 1000u;
    callbacks->bufferSwitchTimeInfo(time, half_, true);
    for (std::size_t j = 0; j < ports_.size(); ++j) {
        const float* half = halves_.data() + (j * 2 + static_cast<std::size_t>(half_)) * frames_;
        std::memcpy(client_->audioBuffer(ports_[j], frames), half, frames * sizeof(float));
    }
    half_ ^= 1;
    position_ += frames;
    inProcess_.fetch_sub(1);
}

// Also a change back to the buffers' own length: the host then knows the reopen it planned is
// no longer owed.
void JackDriver::bufferSizeChanged(std::uint32_t frames) noexcept {
    if (DriverCallbacks* callbacks = callbacks_.load(std::memory_order_acquire); callbacks != nullptr)
        callbacks->driverMessage(kMessageBufferSizeChange, static_cast<std::int32_t>(frames));
}

void JackDriver::sampleRateChanged(std::uint32_t rate) noexcept {
    if (DriverCallbacks* callbacks = callbacks_.load(std::memory_order_acquire); callbacks != nullptr)
        callbacks->sampleRateDidChange(rate);
}

void JackDriver::xrun() noexcept { xruns_.fetch_add(1, std::memory_order_relaxed); }

// The server went away (it stopped, or it threw this client out): no cycle will come again.
void JackDriver::serverGone() noexcept { serverGone_.store(true, std::memory_order_release); }

std::string JackDriver::stoppedReason() const {
    return serverGone_.load(std::memory_order_acquire) ? "the audio server stopped" : std::string();
}

}  // namespace sonnarius::audio
