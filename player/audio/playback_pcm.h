#pragma once
#include <cstdint>
#include <memory>
#include <string>

#include "platform/alsa_pcm.h"

// The PCM calls the "ALSA:<pcm>" driver makes. The driver plays through an ALSA device by
// default; its owner may construct it with another opener (a device of its own making, or a
// scripted stand-in that shows underruns on a machine without a sound card).
namespace sonnarius::audio {

class PlaybackPcm {
public:
    virtual ~PlaybackPcm() = default;
    virtual bool supports(platform::PcmSampleFormat format, std::uint32_t channels, std::uint32_t rate) = 0;
    virtual bool supportsRate(std::uint32_t rate) = 0;
    virtual platform::PcmLimits limits() = 0;
    // 0 or a negative error code, with the refused value named in `error`.
    virtual int configure(const platform::PcmSetup& wanted, platform::PcmSetup& actual, std::string& error) = 0;
    // The calls of the driver's thread: real-time safe. Frames written or a negative error code
    // (-EPIPE: an underrun; -EAGAIN: try again).
    virtual long write(const void* interleaved, std::uint32_t frames) noexcept = 0;
    // After an error of `write`: 0 when the device plays on.
    virtual int recover(int error) noexcept = 0;
    virtual void drop() noexcept = 0;
    virtual int prepare() noexcept = 0;
};

struct PlaybackPcmOpen {
    std::unique_ptr<PlaybackPcm> pcm;
    std::string error;  // why the device did not open
};

class PlaybackPcmOpener {
public:
    virtual ~PlaybackPcmOpener() = default;
    virtual PlaybackPcmOpen open(const std::string& name) = 0;
};

// The ALSA playback device `name`, opened without conversion by the library.
PlaybackPcmOpen openAlsaPlayback(const std::string& name);

}  // namespace sonnarius::audio
