#pragma once
#include <atomic>
#include <cstdint>
#include <string>
#include <vector>

#include "player/audio/playback_pcm.h"

// A playback device without a sound card whose writes follow a script: chosen writes report an
// underrun (-EPIPE, nothing taken) or a device that went away (-ENODEV, recovery fails); every
// other write takes all frames at once. The bytes it took are kept (up to a capacity fixed at
// construction) so a test can read back what would have played. Not paced: the driver's thread
// writes as fast as it renders.
namespace sonnarius::fixtures {

struct PcmScript {
    std::vector<std::uint64_t> underrunAtWrite;  // indexes of write calls, counted from 0
    std::uint64_t goneAtWrite = UINT64_MAX;      // from this write on, every write fails
    std::size_t keepBytes = 1 << 20;
    platform::PcmLimits limits{64, 16, 4096};
};

// What the device saw; lives in the test, read while the driver runs.
struct PcmRecord {
    std::atomic<std::uint64_t> writes{0};
    std::atomic<std::uint64_t> framesTaken{0};
    std::atomic<std::uint64_t> underruns{0};
    std::atomic<std::uint64_t> recoveries{0};
    std::atomic<std::uint64_t> failedRecoveries{0};
    std::vector<std::uint8_t> bytes;   // sized at open; the first `kept` are valid
    std::atomic<std::size_t> kept{0};  // bytes valid, written before this is published
    std::uint32_t frameBytes = 0;      // set by configure
};

class ScriptedPcmOpener final : public audio::PlaybackPcmOpener {
public:
    ScriptedPcmOpener(PcmScript script, PcmRecord& record) : script_(std::move(script)), record_(record) {}
    audio::PlaybackPcmOpen open(const std::string& name) override;

private:
    PcmScript script_;
    PcmRecord& record_;
};

}  // namespace sonnarius::fixtures
