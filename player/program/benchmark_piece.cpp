#include "player/program/benchmark_piece.h"

#include <algorithm>

#include "common/number_text.h"

namespace sonnarius::program {

namespace {

std::string seconds(double value) { return formatGeneral(value, 6) + " s"; }

}  // namespace

std::string silentPieceReason(const midifile::MidiScore& score, double speed, double startSeconds, double endSeconds,
                              std::int32_t sampleRate) {
    if (!midifile::timeMidiScore(score, sampleRate, speed, startSeconds, endSeconds).events.empty()) return {};
    // Without a note on the keys at all the verdict on its notes (pieceNotesVerdict) says why.
    if (midifile::timeMidiScore(score, sampleRate, speed).events.empty())
        return notes::judgeNotes(score.name, notes::tallyScore(score, notes::NoteRoutes::ofKeyboard()),
                                 notes::NoteRoutes::ofKeyboard())
            .text;
    const double last = score.lastNoteSeconds(speed);
    const std::string atSpeed = "at speed=" + formatGeneral(speed, 6) + " its last note is at " + seconds(last);
    if (startSeconds >= last)
        return "MIDI benchmark: midistart=" + seconds(startSeconds) + " lies past the end of " + score.name + ": " +
               atSpeed;
    return "MIDI benchmark: no note of " + score.name + " lies between midistart=" + seconds(startSeconds) +
           " and midiend=" + seconds(endSeconds) + ": its first note is at " + seconds(score.firstNoteSeconds(speed)) +
           " and " + atSpeed;
}

notes::NoteVerdict pieceNotesVerdict(const midifile::MidiScore& score, const notes::NoteRoutes& routes,
                                     const RunOptions& o, bool stopDrawn) {
    notes::NoteTally tally = notes::tallyScore(score, routes);
    const bool cut = o.midiStartSeconds > 0 || o.midiEndSeconds > 0;
    std::string subject = score.name;
    if (cut && !tally.playsNothing()) {
        tally = notes::tallyScore(score, routes, o.midiSpeed, o.midiStartSeconds, o.midiEndSeconds);
        // A cut that holds no note at all is said by silentPieceReason, naming what the cut did.
        if (tally.notes == 0) return {};
        if (o.midiStartSeconds > 0) subject += " from midistart=" + seconds(o.midiStartSeconds);
        if (o.midiEndSeconds > 0)
            subject +=
                (o.midiStartSeconds > 0 ? " to" : " up to") + std::string(" midiend=") + seconds(o.midiEndSeconds);
        subject += (o.midiSpeed != 1.0 ? " at speed=" + formatGeneral(o.midiSpeed, 6) : std::string());
    }
    if (!stopDrawn) tally.noStopDrawn();
    return notes::judgeNotes(subject, tally, routes);
}

}  // namespace sonnarius::program
