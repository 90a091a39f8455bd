#pragma once
#include <cstdint>
#include <vector>

#include "player/engine/block/voice_engine.h"
#include "player/engine/kernels/pipe_design.h"

// The stress mode of stressdsp=1: while bit 3 of the DSP flag word is set, every pipe's record is
// replaced by one of two alternative designs, and a quarter of the pipes change between them every
// 32 blocks, so that the filter paths and the record refreshes are exercised as a voicing session
// would. When the bit clears, the designed records come back.
namespace sonnarius::engine::block {

// Alternative A of a pipe (rank row, key index 0..60): a few cents off, slightly different gains,
// the tone low-pass, the band filter on three pipes of four, shelves and presence raised.
settings::PipeVoicingInput stressVoicingA(std::uint32_t rank, std::uint32_t keyIndex);
// Alternative B: A three cents higher, more low-pass and band, the shelves lowered.
settings::PipeVoicingInput stressVoicingB(std::uint32_t rank, std::uint32_t keyIndex);
// Whether the pipe changes tables at this phase of the alternation (every 32nd block).
bool stressFlips(std::uint32_t rank, std::uint32_t keyIndex, std::uint32_t phase);

class StressAlternation final : public BlockStress {
public:
    // Designs both alternatives of every pipe of `tables` and keeps room for the designed records
    // to come back to. Set-up.
    StressAlternation(kernels::PipeParamTables& tables, float sampleRate);

    void step(bool enabled) noexcept override;
    bool active() const { return active_; }

private:
    void publishAll(const std::vector<settings::PipeParams>& from) noexcept;

    kernels::PipeParamTables& tables_;
    std::vector<settings::PipeParams> a_, b_, saved_;
    std::vector<std::uint8_t> toggles_;
    std::uint32_t counter_ = 0;
    bool active_ = false;
};

}  // namespace sonnarius::engine::block
