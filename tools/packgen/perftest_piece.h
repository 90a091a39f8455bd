#pragma once
#include <cstdint>
#include <vector>

// The load test's MIDI piece: a Standard MIDI File of format 1 at 1024 pulses per quarter note,
// a conductor track (tempo, metre, name) and four voices on channels 1 to 4 over keys 36..96.
// Dense and overlapping on purpose: legato lines whose notes reach into the next, scale runs in
// sixteenths, repeated notes, held chords and arpeggios whose notes ring on, and keys that two
// voices hold at once. 32 bars of 4/4 at 100 beats a minute, deterministic.
namespace sonnarius::packgen {

inline constexpr std::uint16_t kPiecePulsesPerQuarter = 1024;
inline constexpr int kPieceTracks = 5;

std::vector<std::uint8_t> perfTestPieceSmf();

}  // namespace sonnarius::packgen
