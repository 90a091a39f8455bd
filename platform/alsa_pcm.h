#pragma once
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "platform/pcm_pacer.h"

// One ALSA playback PCM, opened by name ("default", "hw:0", "plughw:0", "null",
// "file:FILE=/tmp/x.raw,FORMAT=raw", or a name from the user's configuration). A PCM whose chain
// ends in ALSA's null device has no clock of its own: once configured it is paced by a timer at
// its rate (PcmPacer), so writes wait, underruns happen and avail/delay read as on a sound card.
struct _snd_pcm;

namespace sonnarius::platform {

enum class PcmSampleFormat { S16LE, S24Packed3LE, S32LE, FloatLE };

// Bytes of one sample in the format.
std::uint32_t pcmSampleBytes(PcmSampleFormat format);
const char* pcmFormatName(PcmSampleFormat format);

struct PcmSetup {
    PcmSampleFormat format = PcmSampleFormat::S16LE;
    std::uint32_t channels = 2;
    std::uint32_t rate = 48000;
    std::uint32_t periodFrames = 256;
    std::uint32_t periods = 2;
    // true: the period must be exactly `periodFrames`; false: the nearest the device offers.
    bool exactPeriod = true;
};

struct PcmLimits {
    std::uint32_t channelsMax = 0;
    std::uint64_t periodMin = 0;
    std::uint64_t periodMax = 0;
};

class AlsaPcm;

struct PcmOpenResult {
    std::unique_ptr<AlsaPcm> pcm;
    std::string error;  // empty when open
    int code = 0;       // the negative error code of a failed open
};

class AlsaPcm {
public:
    // `direct`: no format, channel or rate conversion by the library.
    static PcmOpenResult open(const std::string& name, bool direct);
    // Playback PCM names the configuration and the cards offer, in their order.
    static std::vector<std::string> playbackDevices();
    // The same with the first line of each one's description ("HDA Intel PCH, ALC892 Analog";
    // empty when the configuration gives none).
    struct Described {
        std::string name;
        std::string description;
    };
    static std::vector<Described> describedPlaybackDevices();
    static std::string errorText(int code);
    static std::string libraryVersion();

    ~AlsaPcm();
    AlsaPcm(const AlsaPcm&) = delete;
    AlsaPcm& operator=(const AlsaPcm&) = delete;

    const std::string& name() const { return name_; }
    bool supports(PcmSampleFormat format, std::uint32_t channels, std::uint32_t rate);
    bool supportsRate(std::uint32_t rate);
    PcmLimits limits();
    // Sets the hardware and software parameters; the actual period and buffer go into `actual`.
    // Returns 0 or a negative error code, with a text naming the refused value in `error`.
    int configure(const PcmSetup& wanted, PcmSetup& actual, std::string& error);

    // Real-time safe: frames written or a negative error code.
    long write(const void* interleaved, std::uint32_t frames) noexcept;
    // After an underrun (-EPIPE) or a suspend: 0 when the device plays on.
    int recover(int error) noexcept;
    // Waits until a period can be written; 1 ready, 0 timed out, negative error.
    int wait(int timeoutMs) noexcept;
    // Frames that can be written now, or a negative error code.
    long available() noexcept;
    // Frames queued ahead of the listener, or a negative error code.
    long delay() noexcept;
    void drop() noexcept;
    int prepare() noexcept;
    // Whether the timer paces this PCM (its chain ends in the null device); set by configure.
    bool paced() const { return pacer_ != nullptr; }
    // The clock a paced PCM keeps time with (the steady clock unless a test gives its own).
    void setPacingClock(PacingClock& clock) { clock_ = &clock; }

private:
    AlsaPcm(_snd_pcm* pcm, std::string name) : pcm_(pcm), name_(std::move(name)) {}
    bool endsInNullDevice();

    _snd_pcm* pcm_;
    std::string name_;
    std::unique_ptr<PcmPacer> pacer_;
    PacingClock* clock_ = &steadyPacingClock();
    std::uint32_t periodFrames_ = 0;
};

}  // namespace sonnarius::platform
