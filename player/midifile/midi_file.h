#pragma once
#include <cstdint>
#include <filesystem>
#include <span>
#include <stdexcept>
#include <string>
#include <vector>

#include "player/midifile/midi_events.h"

// The Standard MIDI File reader: format 0 and 1 files with pulses-per-quarter-note timing become
// the note events of the playable keys 36..96, timed in sample frames through the file's tempo
// map. The file comes from outside: every length is checked against what is there, and a damaged
// file ends the reading with a MidiFileError, never a partial result.
namespace sonnarius::midifile {

// The largest file read: far beyond any piece, short of what a mistaken path could fill memory with.
inline constexpr std::size_t kMaxMidiFileBytes = 64ull * 1024 * 1024;

// The longest piece a run plays, in frames at its rate: what a 32-bit float stereo WAV file holds
// (eight bytes a frame), so that the recording or render of any piece is whole. A speed that
// stretches a piece past it is refused, whatever else the options say.
inline constexpr std::uint64_t kLongestPieceFrames = 0xFFFFFFFFull / 8 - 8;

// A reading failure. `reason()` is one of the reader's fixed messages ("Truncated MIDI track",
// ...); what() adds the file, what was found when the reason alone does not say it ("Only PPQN SMF
// formats 0/1 supported: the header declares no tracks") and the byte offset of the defect.
class MidiFileError : public std::runtime_error {
public:
    MidiFileError(const std::string& reason, const std::string& file, std::uint64_t offset, bool hasOffset,
                  const std::string& found = {});
    const std::string& reason() const { return reason_; }
    std::uint64_t offset() const { return offset_; }

private:
    std::string reason_;
    std::uint64_t offset_ = 0;
};

// A file read and checked whole, its notes and tempo changes kept in ticks: what a sample rate, a
// speed and a clip then turn into a MidiSequence. Reading it apart from that conversion lets a
// program find a damaged file before it loads anything that fixes the rate. Keys outside 36..96 are
// kept as their presses only, so that what cannot play is counted (onKeyboard() false); they never
// become events.
struct MidiScoreRecord {
    std::uint64_t tick = 0;
    std::uint64_t order = 0;  // parse order over the whole file
    std::uint32_t tempo = 0;  // microseconds per quarter note (tempo records)
    std::uint8_t note = 0;
    std::uint8_t channel = 0;
    std::uint16_t track = 0;
    std::uint8_t on = 0;
    bool isTempo = false;
    bool onKeyboard() const { return !isTempo && note >= kLowestNote && note <= kHighestNote; }
};
struct MidiScore {
    std::vector<MidiScoreRecord> records;  // sorted by (tick, order)
    std::uint32_t division = 0;
    std::uint16_t trackCount = 0;
    std::string name;  // the file, as errors and messages name it

    // Seconds from the start to the first and to the last note event of keys 36..96 at `speed`
    // (> 0), tempo changes applied; 0 without such notes.
    double firstNoteSeconds(double speed) const;
    double lastNoteSeconds(double speed) const;
    // Every note and tempo record with its time from the start in microseconds at speed 1 (tempo
    // changes applied): `visit(record, micros)` in playing order.
    template <typename Visit>
    void forEachTimed(Visit&& visit) const;
};

template <typename Visit>
void MidiScore::forEachTimed(Visit&& visit) const {
    double tempo = 500000.0, elapsed = 0.0;
    std::uint64_t previous = 0;
    for (const MidiScoreRecord& r : records) {
        elapsed += static_cast<double>(r.tick - previous) * tempo / division;
        previous = r.tick;
        if (r.isTempo && r.tempo != 0) tempo = r.tempo;
        visit(r, elapsed);
    }
}

// The reader's argument checks, in its order and before any file is opened: the clip interval
// ("Invalid MIDI clip interval"), then the speed and the rate ("Invalid MIDI speed/rate"); the
// MidiFileError names `name`, the file they are for.
void checkMidiTiming(const std::string& name, std::int32_t sampleRate, double speed, double clipStartSeconds = 0.0,
                     double clipEndSeconds = 0.0);

// Reads and checks a whole file (MidiFileError "Cannot open MIDI file" and the defects below).
MidiScore readMidiScore(const std::filesystem::path& path);
MidiScore parseMidiScore(std::span<const std::uint8_t> bytes, const std::string& name);
// The score's notes timed in frames of `sampleRate` at `speed`, cut to the clip; the argument
// checks of readStandardMidiFile ("Invalid MIDI clip interval", "Invalid MIDI speed/rate").
MidiSequence timeMidiScore(const MidiScore& score, std::int32_t sampleRate, double speed, double clipStartSeconds = 0.0,
                           double clipEndSeconds = 0.0);

// Reads and converts a whole file. speed > 1 plays faster; clip seconds are output time and
// 0/0 means no clip (clipEndSeconds ≤ 0: no end).
MidiSequence readStandardMidiFile(const std::filesystem::path& path, std::int32_t sampleRate, double speed,
                                  double clipStartSeconds = 0.0, double clipEndSeconds = 0.0);
// The same over bytes already in memory; `name` is the file name the errors carry.
MidiSequence parseStandardMidiFile(std::span<const std::uint8_t> bytes, const std::string& name,
                                   std::int32_t sampleRate, double speed, double clipStartSeconds = 0.0,
                                   double clipEndSeconds = 0.0);

// One variable-length quantity at `position` (advanced past it); `end` is the first offset that
// may not be read. Throws MidiFileError "Truncated MIDI VLQ" / "Invalid MIDI VLQ".
std::uint32_t readMidiVlq(std::span<const std::uint8_t> bytes, std::size_t& position, std::size_t end);

}  // namespace sonnarius::midifile
