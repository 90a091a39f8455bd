#pragma once
#include <cstdint>

#include "player/engine/living/wind_model.h"

namespace sonnarius::engine::block {

// The steps of the block whose subjects are built elsewhere (the reference harness's telemetry,
// the voicing ring, wind, pitch drawing, noise, the polyphony manager, dampers, enclosures, the
// WAV recorder, benchmark stages). Each does nothing here; whoever builds a subject overrides its
// step. All run on the output thread inside the block: no allocation, lock or wait. A step may
// throw: the block catches it, logs it once and finishes.
class BlockSteps {
public:
    virtual ~BlockSteps() = default;
    // First thing of every block: the per-callback telemetry values.
    virtual void resetTelemetry() {}
    // Once, on the first block after the warm-up: starts the noises that sound from the start;
    // false when there were not enough noise slots (logged, not retried).
    virtual bool startNoise() { return true; }
    // Voicing updates, the 20 ms wind tick and pitch drawing, before the designer and logic steps.
    virtual void modulate(std::uint64_t /*frames*/) {}
    // One wind edit taken from the designer link (at most 128 a block) ...
    virtual void applyWindEdit(const living::WindEdit& /*edit*/) {}
    // ... and, after them, when any of them edited a rank's pipes.
    virtual void recomputeWindDemand() {}
    // The polyphony tick, band gathering, dampers, enclosures and slot ramps of one sub-block,
    // before its render pass.
    virtual void beforePass(std::uint64_t /*position*/, std::uint64_t /*frames*/) {}
    // The noise of the whole block, added into the output (and clamped) after the last sub-block.
    virtual void mixNoise(float* /*out*/, std::uint64_t /*frames*/) {}
    // The finished block, for the recorder.
    virtual void recordOutput(const float* /*out*/, std::uint64_t /*frames*/) {}
};

}  // namespace sonnarius::engine::block
