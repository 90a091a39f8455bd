#pragma once
#include <cstdint>
#include <string>

#include "player/midifile/midi_file.h"

// The one check of how long a piece may last, made by every program that plays a MIDI file whole
// (the player's midibench=, sntool render --midi) before anything loads, and again at the organ's
// rate once its recordings have loaded. (The load-test host plays no piece whole: it cuts each run
// to the longest run.)
namespace sonnarius::midifile {

// The rate a piece is judged at before the recordings load when their headers do not tell it.
inline constexpr std::int32_t kRateBeforeLoading = 48000;

// Why the piece, timed at `speed` and cut to [start, end) seconds of output time (end <= 0: no
// end), lasts longer than a run may play at `sampleRate` (kLongestPieceFrames), naming the file,
// the speed and the length: "<file> lasts 16777.2 s at speed=1, longer than the 3 h 6 min
// (11184 s) a piece may last at 48000 Hz"; empty when it fits.
std::string overlongPieceReason(const MidiScore& score, double speed, double startSeconds, double endSeconds,
                                std::int32_t sampleRate);

}  // namespace sonnarius::midifile
