#include "player/program/benchmark_piece.h"

#include <algorithm>

#include "common/number_text.h"
#include "player/midifile/piece_length.h"

namespace sonnarius::program {

namespace {

std::string seconds(double value) { return formatGeneral(value, 6) + " s"; }

}  // namespace

std::string silentPieceReason(const midifile::MidiScore& score, double speed, double startSeconds, double endSeconds,
                              std::int32_t sampleRate, std::string_view lead) {
    if (!midifile::timeMidiScore(score, sampleRate, speed, startSeconds, endSeconds).events.empty()) return {};
    // Without a note on the keys at all the verdict on its notes (pieceNotesVerdict) says why.
    if (midifile::timeMidiScore(score, sampleRate, speed).events.empty())
        return notes::judgeNotes(score.name, notes::tallyScore(score, notes::NoteRoutes::ofKeyboard()),
                                 notes::NoteRoutes::ofKeyboard())
            .text;
    const double last = score.lastNoteSeconds(speed);
    const std::string atSpeed = "at speed=" + formatGeneral(speed, 6) + " its last note is at " + seconds(last);
    if (startSeconds >= last)
        return std::string(lead) + "midistart=" + seconds(startSeconds) + " lies past the end of " + score.name + ": " +
               atSpeed;
    return std::string(lead) + "no note of " + score.name + " lies between midistart=" + seconds(startSeconds) +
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

PieceJudgement judgePiece(const midifile::MidiScore& score, const notes::NoteRoutes& routes, const RunOptions& o,
                          std::int32_t sampleRate, std::string_view lead) {
    PieceJudgement judged;
    const double speed = o.midiSpeed, start = o.midiStartSeconds, end = o.midiEndSeconds;
    // Its notes as the organ's manuals and midimap= take them: a piece none of whose notes reaches
    // a manual plays nothing.
    judged.verdict = pieceNotesVerdict(score, routes, o);
    judged.played =
        start > 0 || end > 0 ? notes::tallyScore(score, routes, speed, start, end) : notes::tallyScore(score, routes);
    if (judged.verdict.refused) {
        judged.refusal = judged.verdict.text;
        return judged;
    }
    judged.refusal = silentPieceReason(score, speed, start, end, sampleRate, lead);
    if (judged.refusal.empty())
        if (const std::string overlong = midifile::overlongPieceReason(score, speed, start, end, sampleRate);
            !overlong.empty())
            judged.refusal = std::string(lead) + overlong;
    // Keys the piece leaves held sound to the end of the take.
    if (judged.refusal.empty())
        judged.held =
            notes::keysLeftHeldText(score.name, midifile::timeMidiScore(score, sampleRate, speed, start, end));
    return judged;
}

}  // namespace sonnarius::program
