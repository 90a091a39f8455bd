#include "player/measure/series_piece.h"

#include "platform/run_files.h"
#include "player/measure/series_file.h"
#include "player/midifile/key_counters.h"
#include "player/notes/note_verdict.h"

namespace sonnarius::measure {

SeriesPiece readSeriesPiece(const SeriesPlan& plan, const std::vector<notes::ManualCompass>& organManuals) {
    SeriesPiece piece;
    // The piece is an input: no file of the series takes its place.
    platform::noteInput("the plan's piece (midi=) ", plan.midi);
    if (const std::string why = notRegularFile(plan.midi); !why.empty()) {
        // A pipe in the piece's place would hold the host up for good.
        piece.unplayable = "MIDI: " + why;
        return piece;
    }
    try {
        midifile::MidiScore score = midifile::readMidiScore(plan.midi);
        // Every channel plays the plan's manuals: what cannot play is what they lack. A piece of
        // which nothing reaches them fails the series; one that loses some notes says so.
        std::vector<std::int32_t> manuals(plan.manuals.begin(), plan.manuals.end());
        const notes::NoteRoutes routes = notes::NoteRoutes::ofEveryChannel(organManuals, manuals);
        const notes::NoteVerdict verdict =
            notes::judgeNotes("MIDI: " + score.name, notes::tallyScore(score, routes), routes);
        if (verdict.refused) {
            piece.unplayable = verdict.text;
            return piece;
        }
        if (!verdict.text.empty()) piece.said.push_back(verdict.text);
        const std::string held =
            notes::keysLeftHeldText("MIDI: " + score.name, midifile::timeMidiScore(score, kPieceRate, 1.0));
        if (!held.empty()) piece.said.push_back(held);
        piece.score = std::move(score);
    } catch (const std::exception& e) {
        piece.unplayable = std::string("MIDI: ") + e.what();
    }
    return piece;
}

}  // namespace sonnarius::measure
