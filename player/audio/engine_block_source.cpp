/*
 * Renders the engine's interleaved stereo piece by piece into two separate channel arrays.
 */
#include "player/audio/engine_block_source.h"

#include <algorithm>

#include "common/realtime.h"

namespace sonnarius::audio {

// A maxFrames of 0 becomes 1, as render would otherwise never advance; the buffer is allocated
// here so that render need not.
EngineBlockSource::EngineBlockSource(engine::block::VoiceEngine& engine, std::uint64_t maxFrames,
                                     std::uint64_t (*clockMs)())
    : engine_(engine),
      maxFrames_(std::max<std::uint64_t>(maxFrames, 1)),
      clockMs_(clockMs != nullptr ? clockMs : midiClockMs),
      interleaved_(2 * maxFrames_) {}

void EngineBlockSource::render(std::uint64_t frames, float* const* outs) {
    SONNARIUS_REALTIME_FUNCTION();
    for (std::uint64_t done = 0; done < frames;) {
        // With maxFrames_ 480, a block of 1000 frames is rendered as 480, 480 and 40.
        const std::uint64_t n = std::min(frames - done, maxFrames_);
        engine_.processAudioBlock(interleaved_.data(), n, clockMs_());
        for (std::uint64_t i = 0; i < n; ++i) {
            outs[0][done + i] = interleaved_[2 * i];
            outs[1][done + i] = interleaved_[2 * i + 1];
        }
        done += n;
    }
}

}  // namespace sonnarius::audio
