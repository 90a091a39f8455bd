#pragma once
#include <cstdint>

namespace sonnarius::logic {

// What the bridge asks of the voice engine: start the pipe of a loaded rank row at a key column
// (MIDI note column + 36), and release it. Called on the engine thread; must not block.
class PipeVoices {
public:
    virtual ~PipeVoices() = default;
    virtual void startPipeVoice(std::int32_t rankRow, std::int32_t keyColumn) = 0;
    virtual void releasePipeVoice(std::int32_t rankRow, std::int32_t keyColumn) = 0;
};

// A noise trigger key: a kind byte and two signed numbers (manual id and key for key noises).
struct NoiseTriggerKey {
    std::uint8_t kind = 0;
    std::int32_t a = 0;
    std::int32_t b = 0;
};

// What the bridge asks of the noise engine. The engine keeps each trigger's last state and acts
// only when a state differs from it (starting press or release noises, stopping press noises).
class NoiseEvents {
public:
    virtual ~NoiseEvents() = default;
    // Key noise step: the held state of (manual id, MIDI key).
    virtual void keyState(std::int32_t manualId, std::int32_t key, bool held) = 0;
    // Switch noise step: the value of a noise-bound switch property.
    virtual void onEvent(const NoiseTriggerKey& key, bool value) = 0;
};

}  // namespace sonnarius::logic
