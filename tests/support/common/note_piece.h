#pragma once
#include <cstdint>
#include <utility>
#include <vector>

#include "tools/writers/smf_writer.h"

namespace sonnarius::fixtures {

// A Standard MIDI File of one track (480 ticks a beat, 120 beats a minute): each (channel counted
// from 1, key) struck in turn, one a beat, and let go half a beat later.
inline std::vector<std::uint8_t> notesPiece(const std::vector<std::pair<int, int>>& notes, std::uint16_t format = 1) {
    writers::SmfTrack track;
    std::uint64_t tick = 0;
    for (const auto& [channel, key] : notes) {
        track.noteOn(tick, channel - 1, key);
        track.noteOff(tick + 240, channel - 1, key);
        tick += 480;
    }
    return writers::writeSmf({track}, 480, format);
}

// Keys low..high on one channel (counted from 1), for notesPiece.
inline std::vector<std::pair<int, int>> keysOn(int channel, int low, int high) {
    std::vector<std::pair<int, int>> notes;
    for (int key = low; key <= high; ++key) notes.emplace_back(channel, key);
    return notes;
}

}  // namespace sonnarius::fixtures
