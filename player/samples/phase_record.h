#pragma once
#include <array>
#include <cstdint>
#include <vector>

#include "common/byte_order.h"

namespace sonnarius::samples {

// One release recording measured at its cue marker at the pipe's frequency.
struct ReleasePhaseMeasurement {
    double re = 0;
    double im = 0;
    double energy = 0;
    std::uint64_t windowFrames = 0;  // 0: not measured
    double level = 0;
    bool operator==(const ReleasePhaseMeasurement&) const = default;
};

// A frame of the main recording where a release may start in phase.
struct ReleaseMatchPoint {
    std::uint32_t frame = 0;
    float levelRatio = 0;
    bool operator==(const ReleaseMatchPoint&) const = default;
};

struct ReleaseMatchData {
    std::array<std::vector<ReleaseMatchPoint>, 3> points;  // per release, increasing frames
    std::array<float, 3> gain{1.0f, 1.0f, 1.0f};
    std::uint8_t analysed = 0;
    bool operator==(const ReleaseMatchData&) const = default;
};

// The phase record of one main sample: R0, R1, R2 measurements and the match data. Stored in
// SNDRV001 and in the startup cache with the same layout.
struct PhaseRecord {
    std::array<ReleasePhaseMeasurement, 3> measurements;
    ReleaseMatchData match;
    bool operator==(const PhaseRecord&) const = default;
};

// Reads the record fields after the name; false when bytes are missing, a list has more than
// `maxPoints` points or a value is not finite. `record` holds the defaults before reading.
bool readPhaseRecord(ByteCursor& in, PhaseRecord& record, std::uint32_t maxPoints);
void writePhaseRecord(std::vector<std::uint8_t>& out, const PhaseRecord& record);

}  // namespace sonnarius::samples
