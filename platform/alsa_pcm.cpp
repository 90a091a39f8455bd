/*
 * Plays interleaved audio through one ALSA PCM and lists the playback PCMs on offer. open yields
 * the object and configure must succeed before audio is written. configure also decides how the
 * streaming calls work: without a pacer they go straight to ALSA, with one they take their timing
 * from the pacer and its clock. recover, drop and prepare restart the pacer along with the PCM, so
 * that the two stay in step.
 */
#include "platform/alsa_pcm.h"
#include "platform/audio_library_messages.h"
#include "common/shown_name.h"

#include <alsa/asoundlib.h>
#include <time.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <string>

#include "platform/clock.h"
#include "platform/library_wait.h"

namespace sonnarius::platform {

namespace {

snd_pcm_format_t alsaFormat(PcmSampleFormat format) {
    switch (format) {
        case PcmSampleFormat::S16LE: return SND_PCM_FORMAT_S16_LE;
        case PcmSampleFormat::S24Packed3LE: return SND_PCM_FORMAT_S24_3LE;
        case PcmSampleFormat::S32LE: return SND_PCM_FORMAT_S32_LE;
        case PcmSampleFormat::FloatLE: return SND_PCM_FORMAT_FLOAT_LE;
    }
    return SND_PCM_FORMAT_S16_LE;
}

// Frees hardware or software parameter records on every way out.
struct HwParams {
    snd_pcm_hw_params_t* p = nullptr;
    HwParams() { snd_pcm_hw_params_malloc(&p); }
    ~HwParams() { snd_pcm_hw_params_free(p); }
};
struct SwParams {
    snd_pcm_sw_params_t* p = nullptr;
    SwParams() { snd_pcm_sw_params_malloc(&p); }
    ~SwParams() { snd_pcm_sw_params_free(p); }
};

// Gives texts such as "sample rate 96000 refused (Invalid argument)".
std::string refused(const char* what, unsigned long value, int code) {
    return std::string(what) + " " + std::to_string(value) + " refused (" + snd_strerror(code) + ")";
}

}  // namespace

// The packed 24-bit format has no padding byte, so a stereo frame takes 6 bytes where S32LE takes
// 8.
std::uint32_t pcmSampleBytes(PcmSampleFormat format) {
    switch (format) {
        case PcmSampleFormat::S16LE: return 2;
        case PcmSampleFormat::S24Packed3LE: return 3;
        case PcmSampleFormat::S32LE:
        case PcmSampleFormat::FloatLE: return 4;
    }
    return 2;
}

const char* pcmFormatName(PcmSampleFormat format) { return snd_pcm_format_name(alsaFormat(format)); }

PcmOpenResult AlsaPcm::open(const std::string& name, bool direct) {
    PcmOpenResult result;
    keepAudioLibraryMessagesOffTheTerminal();
    snd_pcm_t* pcm = nullptr;
    const int mode = direct ? (SND_PCM_NO_AUTO_RESAMPLE | SND_PCM_NO_AUTO_CHANNELS | SND_PCM_NO_AUTO_FORMAT) : 0;
    // Opened without blocking: a device another program holds is refused at once ("Device or
    // resource busy") where a blocking open waits until that program lets it go. The writes
    // block as they always did. A plug-in that reaches a sound server may still wait: said.
    const LibraryWait wait(alsaDeviceWait(name));
    int code = snd_pcm_open(&pcm, name.c_str(), SND_PCM_STREAM_PLAYBACK, mode | SND_PCM_NONBLOCK);
    // Left in non-blocking mode, the PCM would answer a write to a full buffer with -EAGAIN
    // instead of waiting. If the switch back fails, no AlsaPcm owns the handle yet, so it is
    // closed here and `code` carries the error into the next branch.
    if (code >= 0 && (code = snd_pcm_nonblock(pcm, 0)) < 0) snd_pcm_close(pcm);
    if (code < 0) {
        result.error = "ALSA device " + shownName(name) + " cannot be opened (" + snd_strerror(code) + ")";
        result.code = code;
        return result;
    }
    result.pcm.reset(new AlsaPcm(pcm, name));
    return result;
}

std::vector<std::string> AlsaPcm::playbackDevices() {
    std::vector<std::string> names;
    for (Described& device : describedPlaybackDevices()) names.push_back(std::move(device.name));
    return names;
}

std::vector<AlsaPcm::Described> AlsaPcm::describedPlaybackDevices() {
    std::vector<Described> devices;
    keepAudioLibraryMessagesOffTheTerminal();
    void** hints = nullptr;
    {
        // It reads the configuration, which may reach a sound server.
        const LibraryWait wait(alsaDeviceListWait());
        if (snd_device_name_hint(-1, "pcm", &hints) < 0 || hints == nullptr) return devices;
    }
    for (void** hint = hints; *hint != nullptr; ++hint) {
        char* name = snd_device_name_get_hint(*hint, "NAME");
        char* io = snd_device_name_get_hint(*hint, "IOID");
        char* desc = snd_device_name_get_hint(*hint, "DESC");
        // No IOID means both directions.
        if (name != nullptr && (io == nullptr || std::string(io) == "Output")) {
            std::string description = desc != nullptr ? desc : "";
            // Without a line break find gives npos, and substr then keeps the whole text.
            description = description.substr(0, description.find('\n'));
            devices.push_back({name, description});
        }
        // The hint strings are copies the caller must free. free accepts null, so a missing one
        // needs no check.
        free(name);
        free(io);
        free(desc);
    }
    snd_device_name_free_hint(hints);
    return devices;
}

std::string AlsaPcm::errorText(int code) { return snd_strerror(code); }
std::string AlsaPcm::libraryVersion() { return snd_asoundlib_version(); }

AlsaPcm::~AlsaPcm() { snd_pcm_close(pcm_); }

// Tests format, channels and rate separately against what the device offers with interleaved
// access, and installs nothing. Whether the three work together is settled by configure, which
// fixes them one after another.
bool AlsaPcm::supports(PcmSampleFormat format, std::uint32_t channels, std::uint32_t rate) {
    HwParams hw;
    if (snd_pcm_hw_params_any(pcm_, hw.p) < 0) return false;
    if (snd_pcm_hw_params_set_access(pcm_, hw.p, SND_PCM_ACCESS_RW_INTERLEAVED) < 0) return false;
    return snd_pcm_hw_params_test_format(pcm_, hw.p, alsaFormat(format)) == 0 &&
           snd_pcm_hw_params_test_channels(pcm_, hw.p, channels) == 0 &&
           snd_pcm_hw_params_test_rate(pcm_, hw.p, rate, 0) == 0;
}

bool AlsaPcm::supportsRate(std::uint32_t rate) {
    HwParams hw;
    return snd_pcm_hw_params_any(pcm_, hw.p) >= 0 && snd_pcm_hw_params_test_rate(pcm_, hw.p, rate, 0) == 0;
}

// A query that fails leaves its field at 0, so 0 means unknown.
PcmLimits AlsaPcm::limits() {
    PcmLimits limits;
    HwParams hw;
    if (snd_pcm_hw_params_any(pcm_, hw.p) < 0) return limits;
    unsigned int channels = 0;
    if (snd_pcm_hw_params_get_channels_max(hw.p, &channels) == 0) limits.channelsMax = channels;
    snd_pcm_uframes_t frames = 0;
    int dir = 0;
    if (snd_pcm_hw_params_get_period_size_min(hw.p, &frames, &dir) == 0) limits.periodMin = frames;
    if (snd_pcm_hw_params_get_period_size_max(hw.p, &frames, &dir) == 0) limits.periodMax = frames;
    return limits;
}

// Narrows a full parameter space step by step. Each setting limits what the later ones can still
// choose, so the order gives format, channels and rate precedence over the period, and the period
// over the period count. The device is not set up until snd_pcm_hw_params. The error returns use
// the comma operator: they fill `error` first and then return `code`.
int AlsaPcm::configure(const PcmSetup& wanted, PcmSetup& actual, std::string& error) {
    HwParams hw;
    int code = snd_pcm_hw_params_any(pcm_, hw.p);
    if (code < 0) return error = refused("parameter space", 0, code), code;
    if ((code = snd_pcm_hw_params_set_access(pcm_, hw.p, SND_PCM_ACCESS_RW_INTERLEAVED)) < 0)
        return error = refused("interleaved access", 0, code), code;
    if ((code = snd_pcm_hw_params_set_format(pcm_, hw.p, alsaFormat(wanted.format))) < 0)
        return error = std::string("sample format ") + pcmFormatName(wanted.format) + " refused", code;
    if ((code = snd_pcm_hw_params_set_channels(pcm_, hw.p, wanted.channels)) < 0)
        return error = refused("channel count", wanted.channels, code), code;
    if ((code = snd_pcm_hw_params_set_rate(pcm_, hw.p, wanted.rate, 0)) < 0)
        return error = refused("sample rate", wanted.rate, code), code;
    snd_pcm_uframes_t period = wanted.periodFrames;
    if (wanted.exactPeriod) {
        if ((code = snd_pcm_hw_params_set_period_size(pcm_, hw.p, period, 0)) < 0)
            return error = refused("period of frames", wanted.periodFrames, code), code;
    } else {
        int dir = 0;
        if ((code = snd_pcm_hw_params_set_period_size_near(pcm_, hw.p, &period, &dir)) < 0)
            return error = refused("period of frames", wanted.periodFrames, code), code;
    }
    unsigned int periods = wanted.periods;
    int dir = 0;
    if ((code = snd_pcm_hw_params_set_periods_near(pcm_, hw.p, &periods, &dir)) < 0)
        return error = refused("period count", wanted.periods, code), code;
    if ((code = snd_pcm_hw_params(pcm_, hw.p)) < 0) return error = refused("parameter set", 0, code), code;
    snd_pcm_uframes_t buffer = 0;
    // The device may have settled on other sizes than those asked for, so both are read back. The
    // start threshold, the wake-up level and `actual` rest on these values.
    snd_pcm_hw_params_get_period_size(hw.p, &period, &dir);
    snd_pcm_hw_params_get_buffer_size(hw.p, &buffer);

    SwParams sw;
    snd_pcm_sw_params_current(pcm_, sw.p);
    // Playback starts once the whole buffer is queued, so the first periods never underrun.
    snd_pcm_sw_params_set_start_threshold(pcm_, sw.p, buffer);
    snd_pcm_sw_params_set_avail_min(pcm_, sw.p, period);
    if ((code = snd_pcm_sw_params(pcm_, sw.p)) < 0) return error = refused("software parameter set", 0, code), code;

    actual = wanted;
    actual.periodFrames = static_cast<std::uint32_t>(period);
    // Whole periods count: a buffer of 1024 frames with periods of 256 gives 4, one of 1000 gives
    // 3.
    actual.periods = period > 0 ? static_cast<std::uint32_t>(buffer / period) : 0;
    // Dropped before the check, so that a PCM configured again does not keep a pacer with the old
    // rate and buffer.
    pacer_.reset();
    if (endsInNullDevice()) {
        // No clock below: the timer keeps the buffer that was asked for, whatever the null device says.
        actual.periodFrames = std::max<std::uint32_t>(wanted.periodFrames, 1);
        actual.periods = std::max<std::uint32_t>(wanted.periods, 1);
        // Two periods of 256 frames make a buffer of 512, which is about 10.7 ms at 48000 Hz.
        pacer_ = std::make_unique<PcmPacer>(wanted.rate, std::uint64_t{actual.periodFrames} * actual.periods);
    }
    periodFrames_ = actual.periodFrames;
    return 0;
}

// Judges by the text ALSA prints about the opened chain. When that text cannot be had the answer
// is false, and the timing stays with ALSA.
bool AlsaPcm::endsInNullDevice() {
    snd_output_t* out = nullptr;
    if (snd_output_buffer_open(&out) < 0) return false;
    bool endsInNull = false;
    if (snd_pcm_dump(pcm_, out) == 0) {
        char* text = nullptr;
        const std::size_t size = snd_output_buffer_string(out, &text);
        // Built with the length because the buffer need not end in a zero, and copied because
        // closing `out` frees it.
        const std::string dump(text != nullptr ? text : "", text != nullptr ? size : 0);
        // A chain (plug, file, ...) names its slaves in turn; hardware or a plug-in of another
        // program (a sound server) has a clock.
        endsInNull = dump.find("Null PCM") != std::string::npos && dump.find("Hardware PCM") == std::string::npos &&
                     dump.find("I/O plugin") == std::string::npos && dump.find("IOPlug") == std::string::npos;
    }
    snd_output_close(out);
    return endsInNull;
}

long AlsaPcm::write(const void* interleaved, std::uint32_t frames) noexcept {
    if (pacer_ == nullptr) return snd_pcm_writei(pcm_, interleaved, frames);
    // As a device would: a writer that came late finds an underrun, one that is early waits.
    if (pacer_->ranDry(clock_->nowNs())) {
        pacer_->restart();
        // The code ALSA itself gives for an underrun, so callers can treat a paced PCM like a
        // sound card.
        return -EPIPE;
    }
    if (const std::uint64_t wait = pacer_->waitNs(frames, clock_->nowNs()); wait != 0) clock_->sleepNs(wait);
    const long written = snd_pcm_writei(pcm_, interleaved, frames);
    // Counts the frames ALSA accepted, which may be fewer than asked for. The clock is read again
    // because the sleep and the write took time.
    if (written > 0) pacer_->wrote(static_cast<std::uint64_t>(written), clock_->nowNs());
    return written;
}
int AlsaPcm::recover(int error) noexcept {
    if (pacer_ != nullptr) pacer_->restart();
    // The last argument keeps ALSA from printing the reason.
    return snd_pcm_recover(pcm_, error, 1);
}
int AlsaPcm::wait(int timeoutMs) noexcept {
    if (pacer_ == nullptr) return snd_pcm_wait(pcm_, timeoutMs);
    // A negative timeout means no limit, as it does for snd_pcm_wait. Otherwise milliseconds
    // become nanoseconds: 20 gives 20000000.
    const std::uint64_t limit = timeoutMs < 0 ? ~std::uint64_t{0} : std::uint64_t(timeoutMs) * 1'000'000u;
    const std::uint64_t wait = pacer_->waitNs(periodFrames_, clock_->nowNs());
    clock_->sleepNs(std::min(wait, limit));
    // If room for a period is 5 ms away and the limit is 3 ms, it has slept 3 ms and returns 0.
    // With a limit of 10 ms it sleeps 5 ms and returns 1.
    return wait <= limit ? 1 : 0;
}
long AlsaPcm::available() noexcept {
    if (pacer_ == nullptr) return snd_pcm_avail_update(pcm_);
    const std::uint64_t now = clock_->nowNs();
    if (pacer_->ranDry(now)) {
        pacer_->restart();
        return -EPIPE;
    }
    return static_cast<long>(pacer_->available(now));
}
long AlsaPcm::delay() noexcept {
    if (pacer_ != nullptr) return static_cast<long>(pacer_->queued(clock_->nowNs()));
    snd_pcm_sframes_t frames = 0;
    const int code = snd_pcm_delay(pcm_, &frames);
    return code < 0 ? code : frames;
}
void AlsaPcm::drop() noexcept {
    if (pacer_ != nullptr) pacer_->restart();
    // ALSA discards the queued frames and stops at once. The PCM must go through prepare before it
    // takes frames again.
    snd_pcm_drop(pcm_);
}
int AlsaPcm::prepare() noexcept {
    if (pacer_ != nullptr) pacer_->restart();
    return snd_pcm_prepare(pcm_);
}

}  // namespace sonnarius::platform
