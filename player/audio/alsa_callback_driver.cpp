/*
 * Plays a host's double-buffered audio through a playback PCM, using a thread that calls the host
 * once per period. init() opens the PCM and settles the sample format, createBuffers() configures
 * it and lays out the memory, start() launches run(), and stop() joins it. In run() the host fills
 * one half of its channel buffers, that half is interleaved into one period, and the period is
 * written to the PCM. The vectors and the callback pointer have no lock, so they may change only
 * while the thread is not running. The loss of the device reaches other threads through an atomic
 * error code.
 */
#include "player/audio/alsa_callback_driver.h"
#include "common/shown_name.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <limits>

#include "common/realtime.h"
#include "platform/clock.h"
#include "platform/thread_priority.h"

namespace sonnarius::audio {

using platform::PcmSampleFormat;

// The thread has to be joined before the members go, because destroying a joinable std::thread
// terminates the process. disposeBuffers() calls stop() again, which then finds nothing to join.
AlsaCallbackDriver::~AlsaCallbackDriver() {
    stop();
    disposeBuffers();
}

bool AlsaCallbackDriver::init(void* /*sysRef*/) {
    // A repeated call keeps the open PCM and the format already chosen.
    if (pcm_ != nullptr) return true;
    PlaybackPcmOpen opened =
        config_.opener != nullptr ? config_.opener->open(config_.pcmName) : openAlsaPlayback(config_.pcmName);
    if (opened.pcm == nullptr) {
        error_ = opened.error;
        return false;
    }
    pcm_ = std::move(opened.pcm);
    limits_ = pcm_->limits();
    // A configured format is taken without asking the device, so nothing in init() rejects one it
    // does not support.
    if (config_.format) {
        format_ = *config_.format;
    } else {
        const PcmSampleFormat order[] = {PcmSampleFormat::S32LE, PcmSampleFormat::S24Packed3LE, PcmSampleFormat::S16LE,
                                         PcmSampleFormat::FloatLE};
        // The probe asks for two channels at the current rate_ and the first match wins: a device
        // that takes only S16LE and FloatLE gets S16LE.
        const auto found = std::find_if(std::begin(order), std::end(order),
                                        [&](PcmSampleFormat f) { return pcm_->supports(f, 2, rate_); });
        if (found == std::end(order)) {
            error_ =
                "ALSA device " + shownName(config_.pcmName) + " takes no stereo sample format at " + std::to_string(rate_) + " Hz";
            // A null pcm_ means "not initialised": methods that test it answer kDriverNotPresent,
            // and a later init() opens the device afresh.
            pcm_.reset();
            return false;
        }
        format_ = *found;
    }
    return true;
}

// The host converts into the type reported here and run() copies those bytes unchanged, so the
// constant has to agree with format_.
std::int32_t AlsaCallbackDriver::sampleType() const {
    switch (format_) {
        case PcmSampleFormat::S16LE: return kSampleInt16;
        case PcmSampleFormat::S24Packed3LE: return kSampleInt24;
        case PcmSampleFormat::S32LE: return kSampleInt32;
        case PcmSampleFormat::FloatLE: return kSampleFloat32;
    }
    return kSampleInt32;
}

DriverError AlsaCallbackDriver::getChannels(std::int32_t& inputs, std::int32_t& outputs) {
    inputs = 0;
    outputs = 0;
    if (pcm_ == nullptr) return kDriverNotPresent;
    // getChannelInfo() applies the same cap of 64, so the two must change together.
    outputs = static_cast<std::int32_t>(std::min<std::uint32_t>(limits_.channelsMax, 64));
    return kDriverOk;
}

DriverError AlsaCallbackDriver::getLatencies(std::int32_t& input, std::int32_t& output) {
    input = 0;
    output = 0;
    if (pcm_ == nullptr) return kDriverNotPresent;
    // Two periods in the buffer: one plays while the other is filled.
    output = static_cast<std::int32_t>(frames_ != 0 ? frames_ : static_cast<std::uint32_t>(config_.preferredFrames));
    return kDriverOk;
}

DriverError AlsaCallbackDriver::getBufferSize(std::int32_t& minimum, std::int32_t& maximum, std::int32_t& preferred,
                                              std::int32_t& granularity) {
    if (pcm_ == nullptr) return kDriverNotPresent;
    constexpr std::uint64_t kLargest = std::numeric_limits<std::int32_t>::max();
    // The device limits are 64-bit and are capped before the cast to 32 bits; a minimum of 0
    // becomes 1.
    minimum = static_cast<std::int32_t>(std::min(std::max<std::uint64_t>(limits_.periodMin, 1), kLargest));
    maximum = static_cast<std::int32_t>(std::min(limits_.periodMax, kLargest));
    // std::clamp needs a lower bound no greater than the upper one, hence the inner max. With
    // limits of 64 to 128 and a preference of 256 the result is 128.
    preferred = std::clamp(config_.preferredFrames, minimum, std::max(minimum, maximum));
    granularity = 0;
    return kDriverOk;
}

DriverError AlsaCallbackDriver::canSampleRate(double rate) {
    if (pcm_ == nullptr) return kDriverNotPresent;
    // The range is tested first so that the cast to unsigned cannot overflow. 44100.5 casts to
    // 44100, which differs, so fractional rates get kDriverNoClock.
    if (rate < 1.0 || rate > 1e6 || rate != static_cast<double>(static_cast<std::uint32_t>(rate)))
        return kDriverNoClock;
    return pcm_->supportsRate(static_cast<std::uint32_t>(rate)) ? kDriverOk : kDriverNoClock;
}

DriverError AlsaCallbackDriver::getSampleRate(double& rate) {
    if (pcm_ == nullptr) return kDriverNotPresent;
    rate = rate_;
    return kDriverOk;
}

DriverError AlsaCallbackDriver::setSampleRate(double rate) {
    const DriverError can = canSampleRate(rate);
    if (can != kDriverOk) return can;
    // Applied when the buffers are created.
    rate_ = static_cast<std::uint32_t>(rate);
    return kDriverOk;
}

DriverError AlsaCallbackDriver::getChannelInfo(ChannelInfo& info) {
    if (pcm_ == nullptr) return kDriverNotPresent;
    if (info.isInput || info.channel < 0 ||
        static_cast<std::uint32_t>(info.channel) >= std::min<std::uint32_t>(limits_.channelsMax, 64))
        return kDriverInvalidParameter;
    info.type = sampleType();
    info.channelGroup = 0;
    info.isActive = std::find(channels_.begin(), channels_.end(), info.channel) != channels_.end();
    const std::string name = "channel " + std::to_string(info.channel + 1);
    // The copy includes the terminator when it fits; a longer name is cut, and the line below then
    // terminates it.
    std::memcpy(info.name.data(), name.c_str(), std::min(name.size() + 1, info.name.size()));
    info.name.back() = '\0';
    return kDriverOk;
}

DriverError AlsaCallbackDriver::createBuffers(BufferInfo* infos, std::int32_t count, std::int32_t frames,
                                              DriverCallbacks* callbacks) {
    if (pcm_ == nullptr) return kDriverNotPresent;
    // A non-empty channels_ means that buffers exist. A second call is refused until
    // disposeBuffers(), since reassigning halves_ could leave the host with dangling pointers.
    if (infos == nullptr || count < 1 || callbacks == nullptr || frames < 1 || !channels_.empty())
        return kDriverInvalidParameter;
    std::int32_t highest = 0;
    // The PCM must be wide enough for the highest channel chosen: channels 2 and 5 ask for six PCM
    // channels.
    for (std::int32_t j = 0; j < count; ++j) highest = std::max(highest, infos[j].channelNum);
    platform::PcmSetup wanted;
    wanted.format = format_;
    wanted.channels = static_cast<std::uint32_t>(highest) + 1;
    wanted.rate = rate_;
    wanted.periodFrames = static_cast<std::uint32_t>(frames);
    wanted.periods = 2;
    wanted.exactPeriod = true;
    platform::PcmSetup actual;
    std::string refusal;
    if (pcm_->configure(wanted, actual, refusal) != 0 || actual.periodFrames != wanted.periodFrames) {
        error_ = refusal;
        return kDriverInvalidMode;
    }
    frames_ = actual.periodFrames;
    pcmChannels_ = actual.channels;
    const std::size_t bytes = platform::pcmSampleBytes(format_);
    // Two channels of 256 frames with 4-byte samples take 2 × 2 × 256 × 4 = 4096 bytes; the second
    // half of channel index 1 starts at (1 × 2 + 1) × 1024 = 3072. run() repeats this arithmetic,
    // so the layout must change in both places.
    halves_.assign(static_cast<std::size_t>(count) * 2 * frames_ * bytes, 0);
    // run() writes only the chosen channels into the period, so the zeros set here keep the other
    // PCM channels silent.
    period_.assign(static_cast<std::size_t>(pcmChannels_) * frames_ * bytes, 0);
    for (std::int32_t j = 0; j < count; ++j) {
        std::uint8_t* base = halves_.data() + static_cast<std::size_t>(j) * 2 * frames_ * bytes;
        infos[j].buffers[0] = base;
        infos[j].buffers[1] = base + frames_ * bytes;
        channels_.push_back(infos[j].channelNum);
    }
    callbacks_ = callbacks;
    return kDriverOk;
}

DriverError AlsaCallbackDriver::disposeBuffers() {
    if (pcm_ == nullptr) return kDriverNotPresent;
    // The thread reads the vectors and callbacks_ without a lock, so it must have ended before
    // they are cleared.
    stop();
    channels_.clear();
    halves_.clear();
    period_.clear();
    callbacks_ = nullptr;
    return kDriverOk;
}

std::string AlsaCallbackDriver::stoppedReason() const {
    const int code = lostCode_.load(std::memory_order_acquire);
    if (code == 0) return {};
    return "the ALSA device " + shownName(config_.pcmName) + " stopped playing (" + platform::AlsaPcm::errorText(code) + ")";
}

DriverError AlsaCallbackDriver::start() {
    if (pcm_ == nullptr) return kDriverNotPresent;
    if (callbacks_ == nullptr) return kDriverInvalidMode;
    lostCode_.store(0);
    if (running_.exchange(true)) return kDriverOk;
    thread_ = std::thread([this] { run(); });
    return kDriverOk;
}

DriverError AlsaCallbackDriver::stop() {
    if (pcm_ == nullptr) return kDriverNotPresent;
    running_.store(false);
    // A thread that ended by itself after losing the device is still joinable and is collected
    // here too. A callback must not call stop(), since the thread would be joining itself.
    if (thread_.joinable()) {
        thread_.join();
        // The PCM is reset only after the join, when run() can no longer be writing to it.
        pcm_->drop();
        pcm_->prepare();
    }
    return kDriverOk;
}

void AlsaCallbackDriver::run() noexcept {
    platform::raiseToRealtimePriority(70);
    const RealtimeSection section;
    const std::size_t bytes = platform::pcmSampleBytes(format_);
    const std::size_t frameBytes = bytes * pcmChannels_;
    std::int32_t half = 0;
    std::uint64_t position = 0;
    while (running_.load(std::memory_order_relaxed)) {
        TimeInfo time;
        time.flags = kTimeInfoSamplePositionValid | kTimeInfoSystemTimeValid;
        time.samplePosition = position;
        time.systemTimeNs = platform::steadyNs();
        // The host fills this half before the call returns, so the copy below must follow it.
        callbacks_->bufferSwitchTimeInfo(time, half, true);
        for (std::size_t j = 0; j < channels_.size(); ++j) {
            const std::uint8_t* source = halves_.data() + (j * 2 + static_cast<std::size_t>(half)) * frames_ * bytes;
            std::uint8_t* target = period_.data() + static_cast<std::size_t>(channels_[j]) * bytes;
            // Interleaves one channel: with 2-byte samples and two PCM channels, frame 3 of
            // channel 1 lands at byte 1 × 2 + 3 × 4 = 14.
            for (std::uint32_t f = 0; f < frames_; ++f) std::memcpy(target + f * frameBytes, source + f * bytes, bytes);
        }
        std::uint32_t done = 0;
        while (done < frames_ && running_.load(std::memory_order_relaxed)) {
            // A write may take fewer frames than offered: after 100 of 256, the next one starts at
            // frame 100 and offers 156.
            const long written = pcm_->write(period_.data() + done * frameBytes, frames_ - done);
            if (written >= 0) {
                done += static_cast<std::uint32_t>(written);
                continue;
            }
            // An underrun is counted and then goes on to recover(); if that succeeds, the loop
            // offers the remaining frames again.
            if (written == -EPIPE) xruns_.fetch_add(1, std::memory_order_relaxed);
            if (written == -EAGAIN) continue;
            if (pcm_->recover(static_cast<int>(written)) < 0) {
                // The device is gone: stop playing; the host sees no further callbacks.
                lostCode_.store(static_cast<int>(written), std::memory_order_release);
                running_.store(false);
                return;
            }
        }
        half ^= 1;
        position += frames_;
    }
}

}  // namespace sonnarius::audio
