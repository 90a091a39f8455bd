#pragma once
#include <array>
#include <cstdint>
#include <string>

#include "player/midifile/midi_file.h"
#include "player/program/run_options.h"

// The benchmark's MIDI file (midionly with midibench=) as the start judges it before any sample
// loads: a damaged file, a cut or a speed that leaves nothing to play, and channels that reach no
// manual are said then, not after the organ has loaded. Pure but for the file's read.
namespace sonnarius::program {

// Why the piece, timed at `speed` and cut to [start, end) seconds of output time (midistart=,
// midiend=; end <= 0: none), has no note to play at `sampleRate`; empty when it has one. Names the
// file and what the options did: no note in range 36..96 at all ("MIDI benchmark has no notes in
// playable range 36..96: <file>"), a start past the piece's end, or a cut the notes fall outside
// of at that speed.
std::string silentPieceReason(const midifile::MidiScore& score, double speed, double startSeconds, double endSeconds,
                              std::int32_t sampleRate);

// Why the piece, timed at `speed` and cut as above, lasts longer than a run may play at
// `sampleRate` (midifile::kLongestPieceFrames), naming the speed and the length: "MIDI benchmark:
// <file> lasts 3.16825e+10 s at speed=1e-09, longer than the 3 h 6 min (11184 s) a piece may last
// at 48000 Hz"; empty when it fits.
std::string overlongPieceReason(const midifile::MidiScore& score, double speed, double startSeconds,
                                double endSeconds, std::int32_t sampleRate);

// The warning for the piece's notes on MIDI channels that `midiMap` (manual per channel 1..16,
// 0 = none; already resolved) sends to no manual: "midibench=<file>: its notes on MIDI channel(s)
// <list> reach no manual (midimap= maps channels <list>)", and when no note reaches a manual "; the
// piece plays nothing"; empty when every channel with notes is mapped.
std::string unmappedChannelsWarning(const midifile::MidiScore& score, const std::array<std::int32_t, 16>& midiMap);

}  // namespace sonnarius::program
