#pragma once
#include <cstdint>
#include <memory>
#include <vector>

namespace sonnarius {

namespace snstream {
class Source;
}

// A forward sustain loop in frames; the end frame is the last frame of the loop (inclusive).
struct SampleLoop {
    std::uint32_t start = 0;
    std::uint32_t end = 0;
    bool operator==(const SampleLoop&) const = default;
};

// One recording as voices see it: resident float frames, or a page-streamed Source.
struct SampleData {
    std::uint32_t rate = 0;
    std::uint32_t channels = 0;
    std::uint32_t bits = 0;
    double pitch = 0;                // MIDI unity note + fraction / 2^32 from "smpl"; 0 without one
    std::vector<float> frames;       // resident only: interleaved, scaled to +-1.0
    std::shared_ptr<snstream::Source> source;  // streamed only
    std::vector<SampleLoop> loops;   // file order
    std::uint32_t cue = 0;           // first cue point's frame; 0 when none
};

}  // namespace sonnarius
