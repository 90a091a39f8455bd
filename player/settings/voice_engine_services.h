#pragma once
#include <cstdint>

#include "player/settings/pipe_params.h"
#include "player/settings/voicing_values.h"

// What the voicing code asks of the voice engine. The engine implements these; tests use fakes.
namespace sonnarius::settings {

class PipeDesigner {
public:
    virtual ~PipeDesigner() = default;
    // Designs one pipe's playback parameters from its voicing input at the engine's rate; pure, on
    // the caller's thread.
    virtual PipeParams designPipeParams(const PipeVoicingInput& input) const = 0;
    // Adds the rank's wind effect to the voicing input (does nothing for ranks it does not know).
    virtual void applyWindToVoicing(int rankId, int note, PipeVoicingInput& input) const = 0;
};

// The voice slots as the output thread sees them while it applies voicing updates. Called on
// the output thread: implementations must not allocate, lock or throw.
class VoiceSlotControl {
public:
    virtual ~VoiceSlotControl() = default;
    virtual bool isActive(std::int32_t slot) const = 0;
    // The voice takes its pipe's new parameters over `rampFrames` frames.
    virtual void refreshFilters(std::int32_t slot, std::uint32_t rampFrames) = 0;
};

}  // namespace sonnarius::settings
