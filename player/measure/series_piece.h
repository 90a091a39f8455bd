#pragma once
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "player/measure/series_plan.h"
#include "player/midifile/midi_file.h"
#include "player/notes/note_routes.h"

// The piece a series plan names (midi=), read once and judged as the series plays it: every
// channel on the plan's manuals, against the compasses of the organ's. A host reads it at its start,
// before any sample loads, and hands it to its conductor, which never reads the file again.
namespace sonnarius::measure {

// The series piece is read in frames of this rate, whatever the organ's; playing it scales them to
// the output's rate.
inline constexpr std::int32_t kPieceRate = 48000;

struct SeriesPiece {
    std::optional<midifile::MidiScore> score;  // empty when the piece cannot be played
    // Why it cannot: "MIDI: <file> is not a regular file", "MIDI: <file>: it has no notes; ...".
    std::string unplayable;
    std::vector<std::string> said;  // what the series says of it once it plays (notes lost, keys left held)
};

// The plan's piece (noted as an input of the run: no file of the series takes its place), read
// without waiting on it and judged; `organManuals` empty: each plan manual runs 36..96.
SeriesPiece readSeriesPiece(const SeriesPlan& plan, const std::vector<notes::ManualCompass>& organManuals);

}  // namespace sonnarius::measure
