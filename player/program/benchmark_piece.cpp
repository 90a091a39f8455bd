#include "player/program/benchmark_piece.h"

#include <algorithm>

#include "common/number_text.h"

namespace sonnarius::program {

namespace {

std::string seconds(double value) { return formatGeneral(value, 6) + " s"; }

// "1, 2 and 16" of the channels (1-based) whose bits are set.
std::string channelList(std::uint32_t bits) {
    std::string list;
    int left = __builtin_popcount(bits);
    for (int c = 0; c < 16; ++c) {
        if ((bits & (1u << c)) == 0) continue;
        --left;
        list += (list.empty() ? "" : left == 0 ? " and " : ", ") + std::to_string(c + 1);
    }
    return list;
}

}  // namespace

std::string silentPieceReason(const midifile::MidiScore& score, double speed, double startSeconds, double endSeconds,
                              std::int32_t sampleRate) {
    if (!score.hasNotes()) return "MIDI benchmark has no notes in playable range 36..96: " + score.name;
    if (!midifile::timeMidiScore(score, sampleRate, speed, startSeconds, endSeconds).events.empty()) return {};
    const double last = score.lastNoteSeconds(speed);
    const std::string atSpeed = "at speed=" + formatGeneral(speed, 6) + " its last note is at " + seconds(last);
    if (startSeconds >= last)
        return "MIDI benchmark: midistart=" + seconds(startSeconds) + " lies past the end of " + score.name + ": " +
               atSpeed;
    return "MIDI benchmark: no note of " + score.name + " lies between midistart=" + seconds(startSeconds) +
           " and midiend=" + seconds(endSeconds) + ": its first note is at " + seconds(score.firstNoteSeconds(speed)) +
           " and " + atSpeed;
}

std::string overlongPieceReason(const midifile::MidiScore& score, double speed, double startSeconds,
                                double endSeconds, std::int32_t sampleRate) {
    const midifile::MidiSequence piece = midifile::timeMidiScore(score, sampleRate, speed, startSeconds, endSeconds);
    std::uint64_t last = 0;
    for (const midifile::MidiNoteEvent& e : piece.events) last = std::max(last, e.frame);
    if (last <= midifile::kLongestPieceFrames) return {};
    const auto limit = static_cast<std::uint64_t>(midifile::kLongestPieceFrames / static_cast<std::uint64_t>(sampleRate));
    const double lasts = static_cast<double>(last) / sampleRate;
    return "MIDI benchmark: " + score.name + " lasts " + seconds(lasts) + " at speed=" + formatGeneral(speed, 6) +
           (startSeconds > 0 || endSeconds > 0 ? " (cut by midistart= and midiend=)" : "") + ", longer than the " +
           std::to_string(limit / 3600) + " h " + std::to_string(limit % 3600 / 60) + " min (" + std::to_string(limit) +
           " s) a piece may last at " + std::to_string(sampleRate) + " Hz";
}

std::string unmappedChannelsWarning(const midifile::MidiScore& score, const std::array<std::int32_t, 16>& midiMap) {
    std::uint32_t mapped = 0;
    for (std::size_t c = 0; c < midiMap.size(); ++c)
        if (midiMap[c] != 0) mapped |= 1u << c;
    const std::uint32_t played = score.noteChannels();
    const std::uint32_t unmapped = played & ~mapped;
    if (unmapped == 0) return {};
    const int count = __builtin_popcount(unmapped);
    std::string text = "midibench=" + score.name + ": its notes on MIDI " + (count == 1 ? "channel " : "channels ") +
                       channelList(unmapped) + " reach no manual (midimap= maps " +
                       (__builtin_popcount(mapped) == 1 ? "channel " : "channels ") + channelList(mapped) + ")";
    if ((played & mapped) == 0) text += "; the piece plays nothing";
    return text;
}

}  // namespace sonnarius::program
