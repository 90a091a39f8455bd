#include "player/program/player_outputs.h"

#include <future>
#include <stdexcept>

#include "platform/jack_client.h"

namespace sonnarius::program {

DriverPlayerOutput::DriverPlayerOutput(std::int32_t driverIndex, std::string driverName, std::int32_t organRate,
                                       audio::JackDriver::PeriodChange jackPeriod, bool jackAtStart)
    : driverIndex_(driverIndex),
      driverName_(std::move(driverName)),
      organRate_(organRate),
      jackAtStart_(jackAtStart),
      enumeration_(driverName_),
      factory_(jackPeriod),
      host_(enumeration_, factory_),
      backend_(audio::AsioBackendSetup{&host_, {}}) {}

DriverPlayerOutput::~DriverPlayerOutput() { backend_.close(); }

std::string DriverPlayerOutput::start(audio::BlockSource& source, std::int32_t frames) {
    // A reopen finds the driver by its name.
    const std::int32_t index = reopened_ ? -1 : driverIndex_;
    reopened_ = true;
    // A server missing now is advised to start at this run's rate and period.
    enumeration_.setRun({organRate_, frames});
    try {
        return backend_.open(index, organRate_, source, nullptr, frames, {0, 1}, driverName_);
    } catch (const std::runtime_error&) {
        // The server ran when the start looked (the organ loaded meanwhile, or the output was
        // stopped for a reconfiguration): it went away, which the launcher must know as such.
        if (jackAtStart_ && !platform::JackClient::serverRunning())
            throw std::runtime_error(audio::jackServerLostText(audio::JackServerName::current()));
        throw;
    }
}

void DriverPlayerOutput::stop() {
    const Dropouts open = dropouts();
    backend_.close();
    closed_ = open;
}

PlayerOutput::Dropouts DriverPlayerOutput::dropouts() const {
    // JACK counts the server's xruns; the ALSA callback driver counts the device's underruns.
    const std::string name = backend_.driverName();
    if (name.empty()) return closed_;
    // The backend's timing keeps what its earlier opens measured.
    return {name == "JACK" ? "xruns" : "underruns", closed_.count + backend_.xruns(),
            backend_.counters().timing.lateOrSilentNs()};
}

std::string InlinePlayerOutput::start(audio::BlockSource& source, std::int32_t /*frames*/) {
    stop();
    run_.store(true);
    ended_.store(false);
    stopping_.store(false);
    error_.clear();
    timing_.restart();
    std::promise<void> opened;
    auto openedFuture = opened.get_future();
    thread_ = std::thread([this, &source, promise = std::move(opened)]() mutable {
        bool told = false;
        try {
            // The open happens inside; a device that cannot be opened throws before the first block.
            promise.set_value();
            told = true;
            audio::runInlineWaveOut(source, rate_, run_, device_, &underruns_, &timing_);
        } catch (const std::exception& e) {
            error_ = e.what();
            if (!told) promise.set_value();
        }
        ended_.store(true);
        run_.store(false);
    });
    openedFuture.wait();
    return "api=waveout;frames=512;format=int16;device=" + device_;
}

void InlinePlayerOutput::stop() {
    stopping_.store(true);
    run_.store(false);
    if (thread_.joinable()) thread_.join();
}

std::string InlinePlayerOutput::error() const { return ended_.load() ? error_ : std::string(); }

std::string InlinePlayerOutput::stoppedReason() const {
    if (!failed()) return {};
    return error_.empty() ? "audio output write error" : error_;
}

std::unique_ptr<PlayerOutput> makePlayerOutput(const RunOptions& o, std::int32_t sampleRate, bool loadTestHost,
                                               const OutputProbe* probe) {
    if (o.asio) {
        const bool probed = probe != nullptr && !probe->driverName.empty();
        return std::make_unique<DriverPlayerOutput>(
            o.asioDriverIndex, probed ? probe->driverName : o.asioDriverName, sampleRate,
            loadTestHost ? audio::JackDriver::PeriodChange::Allowed : audio::JackDriver::PeriodChange::Refused,
            probed && probe->jackServer);
    }
    if (o.outputApi == OutputApi::Wasapi || o.outputApi == OutputApi::Mme) {
        return std::make_unique<SystemPlayerOutput>(static_cast<std::int32_t>(o.outputApi), o.audioDevice, o.wasapiMode,
                                                    sampleRate, o.audioLatencyMs);
    }
    return std::make_unique<InlinePlayerOutput>(o.audioDevice, sampleRate);
}

}  // namespace sonnarius::program
