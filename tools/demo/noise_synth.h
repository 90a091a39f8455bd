#pragma once
#include <string>
#include <vector>

#include "tools/demo/wav_writer.h"

// The demo organ's action noises, synthesised: the blower's steady rush (one loop over the whole
// recording), a key's press and release clicks and a stop's draw and push thumps.
namespace sonnarius::demo {

struct DemoNoise {
    std::string file;  // under the noise folder
    WavRecording recording;
};

inline constexpr const char* kDemoNoiseFolder = "noises";

std::vector<DemoNoise> synthesiseDemoNoises(unsigned sampleRate);

}  // namespace sonnarius::demo
