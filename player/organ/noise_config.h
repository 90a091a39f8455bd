#pragma once
#include <cstdint>
#include <string>
#include <vector>

// The organ's noises as organ.json describes them: the audio buses and, per noise sample, edge and
// perspective, one asset with its trigger, playback mode, bus and candidate files.
namespace sonnarius::organ {

// Trigger kinds: key and blower noises 0, stop noises 1, effect noises 2.
struct NoiseTrigger {
    std::uint8_t kind = 0;
    std::int32_t manual = 0;
    std::int32_t number = 0;
    bool operator==(const NoiseTrigger&) const = default;
};

struct NoiseAsset {
    std::string sampleId;
    std::string edge;  // "on", "off" or "unspecified"
    std::string perspective;
    std::string bus;
    std::string relativeToSampleRoot;
    std::vector<std::string> candidates;
    bool loop = false;
    bool autostart = false;
    NoiseTrigger trigger;
};

struct NoiseEffectBinding {
    NoiseTrigger trigger;
    std::string property;
};

struct NoiseConfig {
    std::vector<std::string> buses;
    std::vector<NoiseAsset> assets;
    std::uint32_t keyNoises = 0;
    std::uint32_t blowerNoises = 0;
    std::vector<NoiseEffectBinding> effectBindings;

    void clear();
};

// True when the project text has both noise sections (only then is the noise engine built).
bool hasNoiseSections(const std::string& projectText);

// Reads "audioBuses" and "noiseSamples" from the project text. Throws std::runtime_error naming
// the offending id, perspective, bus or member; `out` is cleared first and holds nothing usable
// after a throw.
void loadNoiseConfig(NoiseConfig& out, const std::string& projectText);

}  // namespace sonnarius::organ
