#pragma once
#include <array>
#include <cstddef>
#include <cstdint>

// The records that carry the design tool's changes from the designer link's server thread to
// the threads that apply them. Plain values, copied into and out of the rings.
namespace sonnarius::live {

inline constexpr std::size_t kLivePathBytes = 192;  // a path of at most 191 bytes and its NUL

// A property write, applied on the engine thread.
struct LiveSetCommand {
    std::uint8_t analog = 0;                  // 1 for an analog property
    std::array<char, kLivePathBytes> path{};  // NUL-terminated
    double value = 0.0;
};

inline constexpr std::size_t kLivePerspectives = 3;

// One perspective's live voicing values.
struct LivePerspectiveVoicing {
    double perspectiveGainDb = 0.0;  // the perspective's level offset
    double toneGainDb = 0.0;
    double toneFreqOctaves = 0.0;
    double presenceGainDb = 0.0;
    double presenceFreqOctaves = 0.0;
};

// The live voicing of one pipe, taken by the main window's timer; rank -1 drops all live voicing.
struct LiveVoicingCommand {
    std::int32_t rank = -1;  // numeric rank id
    std::uint32_t note = 0;  // MIDI note
    double pitchCents = 0.0;
    std::array<LivePerspectiveVoicing, kLivePerspectives> perspectives{};  // in the organ's order
};

enum LiveWindKind : std::uint8_t { kLiveWindReservoir = 0, kLiveWindChest = 1, kLiveWindRank = 2 };

// A wind model edit, applied by the block callback. Reservoir: a regulationSeconds,
// b overshootPercent, c maxFlow. Chest of a rank: a channelDropPercent, b isolationPercent. Rank:
// a windConsumption, b windPitchCentsPer10Pct, c windLevelDbPer10Pct, d windBrightnessDbPer10Pct.
struct LiveWindCommand {
    std::uint8_t kind = kLiveWindReservoir;
    std::int32_t id = -1;  // numeric rank id, -1 for the reservoir
    double a = 0.0;
    double b = 0.0;
    double c = 0.0;
    double d = 0.0;
};

}  // namespace sonnarius::live
