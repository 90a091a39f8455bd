#pragma once
#include <atomic>
#include <cstdint>
#include <memory>
#include <string>
#include <thread>

#include "player/audio/asio_backend.h"
#include "player/audio/audio_output.h"
#include "player/audio/driver_host.h"
#include "player/audio/system_drivers.h"
#include "player/program/output_probe.h"
#include "player/program/output_supervision.h"
#include "player/program/run_options.h"

// The player's three output back ends behind PlayerOutput: the driver interface ("asio": JACK or
// an ALSA callback driver), the "wasapi"/"mme" outputs on ALSA, and the inline wave-out path.
namespace sonnarius::program {

class DriverPlayerOutput final : public PlayerOutput {
public:
    // `jackAtStart`: the start found the JACK server this driver joins, so a server missing now
    // has stopped since.
    DriverPlayerOutput(std::int32_t driverIndex, std::string driverName, std::int32_t organRate,
                       audio::JackDriver::PeriodChange jackPeriod = audio::JackDriver::PeriodChange::Refused,
                       bool jackAtStart = false);
    ~DriverPlayerOutput() override;
    std::string start(audio::BlockSource& source, std::int32_t frames) override;
    void stop() override;
    std::int32_t actualFrames() const override { return backend_.frames(); }
    bool requiresExactFrames() const override { return true; }
    std::string stoppedReason() const override { return backend_.stoppedReason(); }
    Dropouts dropouts() const override;
    std::int32_t changedPeriod() const override { return backend_.changedBufferSize(); }
    audio::AsioBackend& backend() { return backend_; }

private:
    std::int32_t driverIndex_;
    std::string driverName_;
    std::int32_t organRate_;
    bool jackAtStart_;
    bool reopened_ = false;
    // The dropouts of drivers that were closed (a reconfiguration reopens the driver afresh).
    Dropouts closed_;
    audio::SystemDriverEnumeration enumeration_;
    audio::SystemDriverFactory factory_;
    audio::DriverHost host_;
    audio::AsioBackend backend_;
};

class SystemPlayerOutput final : public PlayerOutput {
public:
    SystemPlayerOutput(std::int32_t api, std::string device, std::string wasapiMode, std::int32_t sampleRate,
                       std::int32_t latencyMs)
        : api_(api), device_(std::move(device)), mode_(std::move(wasapiMode)), rate_(sampleRate), latency_(latencyMs) {}
    std::string start(audio::BlockSource& source, std::int32_t frames) override {
        return output_.start(api_, device_, mode_, rate_, frames < 1 ? 256 : frames, source, latency_);
    }
    void stop() override { output_.stop(); }
    std::int32_t actualFrames() const override { return output_.frames(); }
    bool requiresExactFrames() const override { return false; }
    std::string stoppedReason() const override { return output_.stoppedReason(); }
    void writeStatusLog() override { output_.writeStatusLog(); }
    Dropouts dropouts() const override {
        return {"underruns", output_.dropouts(), output_.counters().timing.lateOrSilentNs()};
    }
    audio::AudioOutput& output() { return output_; }

private:
    std::int32_t api_;
    std::string device_, mode_;
    std::int32_t rate_, latency_;
    audio::AudioOutput output_;
};

// The inline wave-out path on a thread of its own, so that it is supervised like the others; a
// write error ends it and `failed()` tells the supervision loop.
class InlinePlayerOutput final : public PlayerOutput {
public:
    InlinePlayerOutput(std::string device, std::int32_t sampleRate)
        : device_(device.empty() ? "default" : std::move(device)), rate_(sampleRate) {}
    ~InlinePlayerOutput() override { stop(); }
    std::string start(audio::BlockSource& source, std::int32_t frames) override;
    void stop() override;
    std::int32_t actualFrames() const override { return 512; }
    bool requiresExactFrames() const override { return false; }
    bool failed() const { return ended_.load() && !stopping_.load(); }
    std::string error() const;
    std::string stoppedReason() const override;
    Dropouts dropouts() const override { return {"underruns", underruns_.load(), timing_.lateOrSilentNs()}; }

private:
    std::string device_;
    std::int32_t rate_;
    std::atomic<bool> run_{false};
    std::atomic<bool> ended_{false};
    std::atomic<bool> stopping_{false};
    std::atomic<std::uint64_t> underruns_{0};
    audio::OutputTiming timing_;
    std::thread thread_;
    std::string error_;  // written by the thread before `ended_`
};

// The one output of a run, as the command line chose it; the driver output takes the driver the
// start's probe chose when there was one.
// `loadTestHost`: a series plan asks for each run's buffer length, and the JACK driver may set the
// server's period to it.
std::unique_ptr<PlayerOutput> makePlayerOutput(const RunOptions& options, std::int32_t sampleRate,
                                               bool loadTestHost = false, const OutputProbe* probe = nullptr);

}  // namespace sonnarius::program
