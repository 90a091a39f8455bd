#pragma once
#include <cstdint>
#include <vector>

namespace sonnarius::demo {

// demo.mid: about 30 s for the demo organ at a fixed registration. Channel 1 plays chords on the
// first manual, channel 2 a melody on the second, channel 3 the pedal (channel n reaches manual n).
// Notes are held long, medium (about 200 ms) and short (under 140 ms), so that all three release layers sound, and long
// chords run through the loops of their main recordings.
std::vector<std::uint8_t> demoPieceSmf();

}  // namespace sonnarius::demo
