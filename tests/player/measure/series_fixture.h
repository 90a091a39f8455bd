#pragma once
#include <cstdint>
#include <filesystem>
#include <string>
#include <utility>
#include <vector>

#include "tests/support/common/temp_folder.h"
#include "tools/writers/smf_writer.h"

// Small MIDI pieces for the series tests: notes on one track at 120 beats per minute and 480
// ticks per beat, so one tick is 1/960 s (50 frames at 48 kHz).
namespace sonnarius::measure::testing {

struct PieceNote {
    std::uint64_t onTick = 0, offTick = 0;
    int note = 60;
};

inline void writePiece(const std::filesystem::path& file, const std::vector<PieceNote>& notes) {
    writers::SmfTrack track;
    track.tempo(0, 500000);
    for (const PieceNote& n : notes) {
        track.noteOn(n.onTick, 0, n.note);
        track.noteOff(n.offTick, 0, n.note);
    }
    const std::vector<std::uint8_t> bytes = writers::writeSmf({track}, 480, 0);
    fixtures::writeWholeFile(file, std::string(bytes.begin(), bytes.end()));
}

// One chord of three keys held for a second, released, then one more key: 1.5 s in all.
inline void writeChordPiece(const std::filesystem::path& file) {
    writePiece(file, {{0, 960, 60}, {0, 960, 64}, {0, 960, 67}, {960, 1440, 72}});
}

}  // namespace sonnarius::measure::testing
