/*
 * Times the score exactly as a run would play it and reports a last event beyond
 * kLongestPieceFrames as a sentence for the user.
 */
#include "player/midifile/piece_length.h"

#include <algorithm>

#include "common/number_text.h"

namespace sonnarius::midifile {

std::string overlongPieceReason(const MidiScore& score, double speed, double startSeconds, double endSeconds,
                                std::int32_t sampleRate) {
    const MidiSequence piece = timeMidiScore(score, sampleRate, speed, startSeconds, endSeconds);
    std::uint64_t last = 0;
    // Takes the maximum over all events, so their order does not matter and a piece without events
    // counts as 0 frames and fits.
    for (const MidiNoteEvent& e : piece.events) last = std::max(last, e.frame);
    if (last <= kLongestPieceFrames) return {};
    // Whole seconds, rounded down: 536870903 frames at 48000 Hz give 11184 s, shown as 3 h 6 min.
    const auto limit = static_cast<std::uint64_t>(kLongestPieceFrames / static_cast<std::uint64_t>(sampleRate));
    const double lasts = static_cast<double>(last) / sampleRate;
    return score.name + " lasts " + formatGeneral(lasts, 6) + " s at speed=" + formatGeneral(speed, 6) +
           (startSeconds > 0 || endSeconds > 0 ? " (cut by midistart= and midiend=)" : "") + ", longer than the " +
           std::to_string(limit / 3600) + " h " + std::to_string(limit % 3600 / 60) + " min (" + std::to_string(limit) +
           " s) a piece may last at " + std::to_string(sampleRate) + " Hz";
}

}  // namespace sonnarius::midifile
