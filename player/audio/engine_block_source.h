#pragma once
#include <cstdint>
#include <vector>

#include "player/audio/block_source.h"
#include "player/audio/midi_input.h"
#include "player/engine/block/voice_engine.h"

// The organ as the outputs play it: one engine block per output block, its stereo split into the
// output's two channels, and the block's clock read from the clock the MIDI input stamps its
// events with, so that a key's age in the block is its real age.
namespace sonnarius::audio {

class EngineBlockSource final : public BlockSource {
public:
    // `maxFrames`: the largest block an output asks for (a larger one is played in pieces).
    // `clockMs` null: `midiClockMs`.
    EngineBlockSource(engine::block::VoiceEngine& engine, std::uint64_t maxFrames,
                      std::uint64_t (*clockMs)() = nullptr);
    void render(std::uint64_t frames, float* const* outs) override;

private:
    engine::block::VoiceEngine& engine_;
    std::uint64_t maxFrames_;
    std::uint64_t (*clockMs_)();
    std::vector<float> interleaved_;
};

}  // namespace sonnarius::audio
