/*
 * Puts an ALSA device behind the PlaybackPcm interface by handing every call to the platform's PCM
 * object with arguments and results unchanged.
 */
#include "player/audio/playback_pcm.h"

namespace sonnarius::audio {
namespace {

class AlsaPlayback final : public PlaybackPcm {
public:
    // Takes ownership of `pcm`, which must not be null: the methods use it unchecked.
    explicit AlsaPlayback(std::unique_ptr<platform::AlsaPcm> pcm) : pcm_(std::move(pcm)) {}
    bool supports(platform::PcmSampleFormat format, std::uint32_t channels, std::uint32_t rate) override {
        return pcm_->supports(format, channels, rate);
    }
    bool supportsRate(std::uint32_t rate) override { return pcm_->supportsRate(rate); }
    platform::PcmLimits limits() override { return pcm_->limits(); }
    int configure(const platform::PcmSetup& wanted, platform::PcmSetup& actual, std::string& error) override {
        return pcm_->configure(wanted, actual, error);
    }
    long write(const void* interleaved, std::uint32_t frames) noexcept override {
        return pcm_->write(interleaved, frames);
    }
    int recover(int error) noexcept override { return pcm_->recover(error); }
    void drop() noexcept override { pcm_->drop(); }
    int prepare() noexcept override { return pcm_->prepare(); }

private:
    std::unique_ptr<platform::AlsaPcm> pcm_;
};

}  // namespace

PlaybackPcmOpen openAlsaPlayback(const std::string& name) {
    platform::PcmOpenResult opened = platform::AlsaPcm::open(name, true);
    // Failure is a null `pcm` with the reason beside it, so callers test the pointer; this return
    // also keeps a null device out of AlsaPlayback.
    if (opened.pcm == nullptr) return {nullptr, opened.error};
    // The device moves into the wrapper and lives as long as it does; the error stays empty.
    return {std::make_unique<AlsaPlayback>(std::move(opened.pcm)), {}};
}

}  // namespace sonnarius::audio
