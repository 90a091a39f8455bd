/*
 * Opens an audio driver through the host and renders one block for each buffer half the driver
 * asks for. open() claims the output, picks the driver, settles rate and buffer size, creates the
 * buffers and starts; on failure close() undoes the completed steps before the exception goes on.
 * Flags record those steps, and close() takes them back in reverse order. On the driver's side
 * both buffer callbacks lead to renderHalf(), which renders floats into a staging area and
 * converts them into the driver's buffers. Atomics link the two sides: active_ admits rendering,
 * callbacksInFlight_ makes close() wait, and toldFrames_ carries out a changed buffer length.
 */
#include "player/audio/asio_backend.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <stdexcept>
#include <thread>

#include "common/realtime.h"
#include "common/reference_run.h"
#include "platform/clock.h"
#include "player/audio/sample_conversion.h"
#include "player/audio/system_drivers.h"

namespace sonnarius::audio {

namespace {

constexpr std::size_t kMaxChannels = 64;
constexpr std::int32_t kDriverNameSlots = 32;

[[noreturn]] void refuse(const std::string& text) { throw std::runtime_error(text); }

std::string number(long long value) { return std::to_string(value); }

// A rate the device took and did not keep: said as a rate it cannot play, in its own words.
std::string rateRejected(const std::string& driver, std::int32_t organRate, long deviceRate, std::int32_t period) {
    const std::string refusal = deviceRateRefusal(driver, organRate, deviceRate, period);
    // rfind with position 0 is a prefix test. Only the text for an unavailable rate is reworded; a
    // refusal for another cause passes through as it is.
    if (refusal.rfind("ASIO sample rate unavailable", 0) != 0) return refusal;
    return "ASIO sample rate rejected: organ=" + number(organRate) + " device=" + number(deviceRate);
}

}  // namespace

bool bufferSizeAccepted(std::int32_t n, std::int32_t minimum, std::int32_t maximum, std::int32_t granularity) {
    if (n < minimum || n > maximum) return false;
    if (granularity == 0) return true;
    // Steps count from the minimum, not from zero: with minimum 64 and granularity 32, 160 passes
    // (96 is a multiple of 32) and 100 does not.
    if (granularity >= 1) return (n - minimum) % granularity == 0;
    // Doubling a minimum of 0 or less would never reach n, so the loop below needs a positive one.
    if (granularity < -1 || minimum <= 0) return false;
    for (std::int32_t value = minimum;; value *= 2) {
        if (value == n) return true;
        // Comparing with half the maximum ends the search before the doubling can pass the maximum
        // or overflow. With 64 to 1000 and n = 300 the values run 64, 128, 256, 512; 512 exceeds
        // 500, so n is refused.
        if (value > maximum / 2) return false;
    }
}

std::string referenceOutputRefusal(std::int32_t sampleRate, std::int32_t frames, bool seriesPlan) {
    // A series plan excuses only the block size; the rate must match in either case.
    if (sampleRate != kReferenceRateHz || (frames != kReferenceBlockFrames && !seriesPlan))
        return "a reference run (SONNARIUS_REFERENCE_ROOT) plays at " + std::to_string(kReferenceRateHz) +
               " Hz in blocks of " + std::to_string(kReferenceBlockFrames) + " frames; this one would play at " +
               std::to_string(sampleRate) + " Hz in blocks of " + std::to_string(frames) + " frames";
    return {};
}

std::uint64_t asioWarmupFrames(std::int32_t sampleRate, std::int32_t warmupMs, bool driverOutput, bool benchmark) {
    if (!driverOutput || !benchmark || warmupMs <= 0 || sampleRate <= 0) return 0;
    // The product is widened first because it can exceed 32 bits: 48000 × 60000 is 2.88 billion.
    // Adding 999 rounds up, so 44100 Hz for 25 ms gives 1103 frames rather than 1102.
    const auto product = static_cast<std::uint64_t>(sampleRate) * static_cast<std::uint64_t>(warmupMs);
    return (product + 999u) / 1000u;
}

// The host must not be null and has to outlive this object, since the destructor's close() may
// still call it.
AsioBackend::AsioBackend(AsioBackendSetup setup) : host_(*setup.host), pause_(std::move(setup.pause)) {
    if (!pause_) pause_ = [](std::chrono::milliseconds ms) { std::this_thread::sleep_for(ms); };
}

AsioBackend::~AsioBackend() { close(); }

std::string AsioBackend::open(std::int32_t driverIndex, std::int32_t organRate, BlockSource& render, void* sysRef,
                              std::int32_t requestedFrames, const std::vector<std::int32_t>& channels,
                              const std::string& driverName) {
    try {
        return openSteps(driverIndex, organRate, render, sysRef, requestedFrames, channels, driverName);
    } catch (...) {
        close();
        throw;
    }
}

std::string AsioBackend::openSteps(std::int32_t driverIndex, std::int32_t organRate, BlockSource& render, void* sysRef,
                                   std::int32_t requestedFrames, const std::vector<std::int32_t>& channels,
                                   const std::string& driverName) {
    // When the host refuses the claim, claimed_ stays false, so the close() that follows does not
    // release a claim held elsewhere.
    if (claimed_ || !host_.claimOutput()) refuse("Only one ASIO backend at a time");
    claimed_ = true;
    render_ = &render;
    organRate_ = organRate;
    counters_.timing.restart();

    if (channels.empty() || channels.size() > kMaxChannels)
        refuse("ASIO output channel selection is empty or too large");
    // Duplicates are looked for in a sorted copy because the caller's order matters: with {3, 1},
    // rendered channel 0 plays on physical channel 3 and channel 1 on physical channel 1.
    std::vector<std::int32_t> sorted = channels;
    std::sort(sorted.begin(), sorted.end());
    if (std::adjacent_find(sorted.begin(), sorted.end()) != sorted.end()) refuse("ASIO output channels must be unique");
    channelCount_ = channels.size();

    const std::vector<std::string> names = host_.drivers().getDriverNames(kDriverNameSlots);
    if (names.empty()) refuse("No ASIO driver found. Start a JACK server or connect an ALSA playback device.");

    std::string chosen;
    if (!driverName.empty()) {
        std::string wanted = driverName;
        // The prefix is dropped before the comparison, so "asio:JACK" and "JACK" select the same
        // driver.
        if (wanted.size() >= 5 && wanted.compare(0, 5, "asio:") == 0) wanted.erase(0, 5);
        const auto found = std::find(names.begin(), names.end(), wanted);
        bool whole = false;  // a name longer than its 32-byte slot is known by its whole text
        for (std::int32_t i = 0; i < host_.drivers().list().count() && found == names.end() && !whole; ++i)
            whole = host_.drivers().list().node(i)->name == wanted;
        if (found == names.end() && !whole) {
            const std::string why = host_.missingReason(wanted);
            refuse("Configured ASIO driver is not available: " + wanted + (why.empty() ? "" : " (" + why + ")"));
        }
        // A name matched by its whole text is loaded by that text, not by the shortened slot
        // entry.
        chosen = whole ? wanted : *found;
    } else {
        if (driverIndex < 0 || driverIndex >= static_cast<std::int32_t>(names.size()))
            refuse("ASIO device index outside available range");
        chosen = names[static_cast<std::size_t>(driverIndex)];
    }
    if (!host_.loadDriver(chosen)) refuse("Cannot load ASIO driver: " + chosen);

    DriverInfo info;
    info.driverVersion = 2;
    info.sysRef = sysRef;
    if (host_.ASIOInit(info) != kDriverOk) refuse(std::string("ASIOInit: ") + info.errorMessage.data());
    // Set only once ASIOInit has succeeded, so that close() calls ASIOExit for an initialised
    // driver only.
    driverLoaded_ = true;

    std::int32_t inputs = 0, outputs = 0;
    if (host_.ASIOGetChannels(inputs, outputs) != kDriverOk || outputs < 2)
        refuse("ASIO requires at least two output channels");
    for (std::int32_t channel : channels) {
        if (channel < 0 || channel >= outputs) refuse("Requested physical ASIO output channel is unavailable");
    }

    double rate = 0.0;
    if (host_.ASIOGetSampleRate(rate) != kDriverOk) refuse("ASIO sample rate query failed");
    // The driver reports the rate as a double; rounding lets 44099.9998 count as 44100.
    const long current = std::lround(rate);
    if (current != organRate) {
        const DriverError can = host_.ASIOCanSampleRate(organRate);
        if (can != kDriverOk && can != kDriverSuccess)
            refuse(deviceRateRefusal(chosen, organRate, current, requestedFrames));
        if (host_.ASIOSetSampleRate(organRate) != kDriverOk)
            refuse(rateRejected(chosen, organRate, current, requestedFrames));
        // The new rate may take time to show, so it is polled up to 50 times with 20 ms pauses,
        // about one second in all.
        for (int poll = 0; poll < 50; ++poll) {
            if (host_.ASIOGetSampleRate(rate) == kDriverOk && std::lround(rate) == organRate) break;
            pause_(std::chrono::milliseconds(20));
        }
    }
    // The loop above ends alike on success and on running out of polls, so this fresh reading
    // decides.
    const bool rateRead = host_.ASIOGetSampleRate(rate) == kDriverOk;
    if (!rateRead || std::lround(rate) != organRate)
        refuse(rateRejected(chosen, organRate, std::lround(rate), requestedFrames));

    std::int32_t minimum = 0, maximum = 0, preferred = 0, granularity = 0;
    if (host_.ASIOGetBufferSize(minimum, maximum, preferred, granularity) != kDriverOk || preferred < 1)
        refuse("ASIOGetBufferSize failed");
    const std::int32_t n = requestedFrames > 0 ? requestedFrames : preferred;
    if (!bufferSizeAccepted(n, minimum, maximum, granularity))
        refuse(devicePeriodRefusal(chosen, n, minimum, maximum, preferred, granularity));

    frames_ = n;
    // Cleared before the buffers are created, so a length told to an earlier opening is forgotten
    // while one arriving during creation is kept.
    toldFrames_.store(0, std::memory_order_release);
    bufferInfos_.assign(channelCount_, BufferInfo{});
    sampleTypes_.assign(channelCount_, 0);
    for (std::size_t j = 0; j < channelCount_; ++j) {
        bufferInfos_[j].isInput = false;
        bufferInfos_[j].channelNum = channels[j];
        ChannelInfo channel;
        channel.channel = channels[j];
        channel.isInput = false;
        // The range test relies on the accepted sample types being numbered from kSampleInt16 up
        // to kSampleFloat32.
        if (host_.ASIOGetChannelInfo(channel) != kDriverOk || channel.type < kSampleInt16 ||
            channel.type > kSampleFloat32)
            refuse("Unsupported ASIO sample format on output channel");
        sampleTypes_[j] = channel.type;
    }
    staging_.assign(channelCount_ * static_cast<std::size_t>(n), 0.0f);
    stagingChannels_.resize(channelCount_);
    // These pointers reach into staging_, so it must not be resized while they are in use. With
    // 256 frames, channel 1 starts at element 256.
    for (std::size_t j = 0; j < channelCount_; ++j)
        stagingChannels_[j] = staging_.data() + j * static_cast<std::size_t>(n);

    // Set before the driver receives `this`, because a callback that finds the flag false returns
    // without filling its half.
    active_.store(true, std::memory_order_release);
    if (host_.ASIOCreateBuffers(bufferInfos_.data(), static_cast<std::int32_t>(channelCount_), n, this) != kDriverOk) {
        active_.store(false, std::memory_order_release);
        refuse("ASIO driver rejected " + number(n) +
               "-frame buffers at ASIOCreateBuffers. Set buffer size in the audio interface's control panel and "
               "restart; never silently fall back to 16 frames.");
    }
    buffersCreated_ = true;
    if (host_.ASIOStart() != kDriverOk) refuse("ASIOStart failed");
    started_ = true;
    return chosen + " / " + number(organRate) + " Hz / " + number(n) + " frames";
}

void AsioBackend::close() {
    // Each flag is cleared with its step, so a second close() does nothing and a partly finished
    // open() is undone only as far as it got.
    if (started_) {
        host_.ASIOStop();
        started_ = false;
    }
    active_.exchange(false, std::memory_order_acq_rel);
    // A callback still inside renderHalf() writes into the driver's buffers, so the wait has to
    // come before they are disposed.
    while (callbacksInFlight_.load(std::memory_order_acquire) != 0)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    if (buffersCreated_) {
        host_.ASIODisposeBuffers();
        buffersCreated_ = false;
    }
    if (driverLoaded_) {
        host_.ASIOExit();
        driverLoaded_ = false;
    }
    if (claimed_) {
        host_.releaseOutput();
        claimed_ = false;
    }
}

std::string AsioBackend::driverName() const {
    return host_.currentDriver() != nullptr ? host_.currentDriver()->driverName() : std::string();
}

std::pair<std::int32_t, std::int32_t> AsioBackend::latencies() {
    std::int32_t input = 0, output = 0;
    if (host_.ASIOGetLatencies(input, output) != kDriverOk) return {0, 0};
    return {input, output};
}

// This callback brings no time information, so the block is rendered with a default BlockTime.
void AsioBackend::bufferSwitch(std::int32_t halfIndex, bool /*directProcess*/) noexcept {
    renderHalf(halfIndex, BlockTime{});
}

void AsioBackend::renderHalf(std::int32_t halfIndex, const BlockTime& time) noexcept {
    const RealtimeSection section;
    const std::uint64_t t0 = platform::steadyNs();
    // Counted before active_ is read, because close() clears the flag and then waits for the
    // count. In the opposite order a callback could pass the check while still uncounted.
    callbacksInFlight_.fetch_add(1, std::memory_order_acq_rel);
    if (active_.load(std::memory_order_acquire)) {
        const auto frames = static_cast<std::size_t>(frames_);
        bool failed = false;
        try {
            // The renderer fills the staging area through the channel pointers. Its exceptions
            // must be caught here, since one leaving a noexcept function would terminate the
            // process.
            render_->renderAt(frames, stagingChannels_.data(), time);
        } catch (...) {
            // The half plays silence rather than whatever it held, and the block counts as failed.
            failed = true;
            std::fill(staging_.begin(), staging_.end(), 0.0f);
        }
        // Read once per block, so all channels of a half agree. Rendering has already happened, so
        // the engine keeps advancing while muted.
        const bool muted = muted_.load(std::memory_order_relaxed);
        ClipStats stats;
        const int half = halfIndex != 0 ? 1 : 0;
        for (std::size_t i = 0; i < channelCount_; ++i) {
            void* target = bufferInfos_[i].buffers[half];
            if (target == nullptr) continue;
            // One ClipStats goes through all the channels, so clipping and peak are recorded once
            // for the whole block.
            convertDriverChannel(stagingChannels_[i], frames, sampleTypes_[i], muted, target, stats);
        }
        // The time recorded runs from t0, at the callback's entry, and so covers both rendering
        // and conversion.
        counters_.recordBlock(failed, stats.clipped, stats.peak, platform::steadyNs() - t0);
        counters_.timing.block(t0, frames, static_cast<std::uint32_t>(organRate_));
    }
    callbacksInFlight_.fetch_sub(1, std::memory_order_acq_rel);
}

void AsioBackend::bufferSwitchTimeInfo(const TimeInfo& time, std::int32_t halfIndex, bool /*directProcess*/) noexcept {
    // The driver's flags, position and time reach the block's telemetry record.
    renderHalf(halfIndex, BlockTime{time.flags, time.samplePosition, time.systemTimeNs});
}

void AsioBackend::sampleRateDidChange(double /*rate*/) noexcept {}

std::int32_t AsioBackend::driverMessage(std::int32_t selector, std::int32_t value) noexcept {
    switch (selector) {
        case kMessageSelectorSupported:
            return value == 1 || value == 2 || value == 3 || value == 4 || value == 7 ? 1 : 0;
        case kMessageEngineVersion: return 2;
        // With 256 frames open, a message of 512 makes changedBufferSize() return 512; a later
        // message of 256 brings it back to 0.
        case kMessageBufferSizeChange:
            // Kept for the audio worker, which reopens the output at the length (never here, on
            // the driver's thread).
            toldFrames_.store(value, std::memory_order_release);
            return 1;
        case kMessageResetRequest:
        case kMessageSupportsTimeInfo: return 1;
        default: return 0;
    }
}

}  // namespace sonnarius::audio
