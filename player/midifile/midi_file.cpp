/*
 * Reads a Standard MIDI File into note events placed on sample frames. Parsing turns the track
 * chunks into records in ticks, which are sorted into one list across the tracks; timing then
 * converts them to frames at a given rate and speed, and a clip, if asked for, cuts and shifts the
 * result. Score and timing are separate steps, so one parsed score can be timed again with other
 * settings. Bad input at any step ends in a MidiFileError that carries the file's name, and the
 * byte offset where there is one.
 */
#include "player/midifile/midi_file.h"

#include "common/shown_name.h"

#include <algorithm>
#include <array>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <limits>
#include <utility>

#include "platform/regular_file.h"
#include "player/base/file_contents.h"
#include "player/midifile/key_counters.h"

namespace sonnarius::midifile {

namespace {

using ParseRecord = MidiScoreRecord;

// Builds for example "song.mid: Only PPQN SMF formats 0/1 supported (the header says format 2) at
// byte 8"; empty parts are left out.
std::string describe(const std::string& reason, const std::string& file, std::uint64_t offset, bool hasOffset,
                     const std::string& found) {
    std::string text = file.empty() ? reason : file + ": " + reason;
    if (!found.empty()) text += " (" + found + ")";
    if (hasOffset) text += " at byte " + std::to_string(offset);
    return text;
}

// What a header the reader refuses holds, in the words of its fields.
std::string refusedHeaderText(std::uint16_t format, std::uint16_t tracks, std::uint16_t division) {
    // Tests in the order of the condition in Parser::parse and names the first field that failed.
    // The last return is reached only by a division whose top bit is set, so call this for refused
    // headers only.
    if (format > 1) return "the header says format " + std::to_string(format);
    if (tracks == 0) return "the header declares no tracks";
    if (division == 0) return "the header's division is 0 ticks per quarter note";
    char hex[8];
    std::snprintf(hex, sizeof hex, "%04X", division);
    return std::string("the header's division 0x") + hex + " is SMPTE frame timing";
}

// The parse state of one file: the bytes and the name that every error carries.
class Parser {
public:
    // Bytes and name are borrowed, not copied: both must outlive the parser.
    Parser(std::span<const std::uint8_t> bytes, const std::string& name) : bytes_(bytes), name_(name) {}

    [[noreturn]] void fail(const char* reason, std::uint64_t offset, const std::string& found = {}) const {
        throw MidiFileError(reason, name_, offset, true, found);
    }

    // Does not check its range; callers make sure beforehand that the bytes exist.
    std::uint32_t be32(std::size_t at) const {
        return (std::uint32_t{bytes_[at]} << 24) | (std::uint32_t{bytes_[at + 1]} << 16) |
               (std::uint32_t{bytes_[at + 2]} << 8) | std::uint32_t{bytes_[at + 3]};
    }
    std::uint16_t be16(std::size_t at) const { return static_cast<std::uint16_t>((bytes_[at] << 8) | bytes_[at + 1]); }

    std::uint32_t vlq(std::size_t& p, std::size_t end) const {
        try {
            // The free function knows no file name, so its error is thrown again with the name
            // added and the same reason and offset.
            return readMidiVlq(bytes_, p, end);
        } catch (const MidiFileError& e) {
            throw MidiFileError(e.reason(), name_, e.offset(), true);
        }
    }

    std::vector<ParseRecord> records;
    std::uint32_t division = 0;
    std::uint16_t trackCount = 0;

    void parse() {
        const std::size_t size = bytes_.size();
        // The size is tested first, so the reads after it stay inside the file: 8 bytes of chunk
        // head and 6 of header fields.
        if (size < 14 || bytes_[0] != 'M' || bytes_[1] != 'T' || bytes_[2] != 'h' || bytes_[3] != 'd' || be32(4) < 6)
            fail("Invalid SMF header", 0);
        const std::uint16_t format = be16(8);
        trackCount = be16(10);
        division = be16(12);
        if (format > 1 || trackCount == 0 || division == 0 || (division & 0x8000u) != 0)
            fail("Only PPQN SMF formats 0/1 supported", 8,
                 refusedHeaderText(format, trackCount, static_cast<std::uint16_t>(division)));
        // Computed in 32 bits: a header length near 2^32 wraps to a small offset, which the
        // chunk tests below then judge like any other.
        std::uint32_t chunk = 8u + be32(4);
        // Runs on through all tracks, so at equal ticks the events of an earlier track sort before
        // those of a later one.
        std::uint64_t order = 0;
        for (std::uint16_t t = 0; t < trackCount; ++t) {
            const std::size_t c = chunk;
            // `c > size` comes first so that `size - c` cannot wrap; the next test guarantees the
            // 8 bytes of the chunk head.
            if (c > size || size - c < 8 || bytes_[c] != 'M' || bytes_[c + 1] != 'T' || bytes_[c + 2] != 'r' ||
                bytes_[c + 3] != 'k')
                fail("Missing MIDI track", c);
            const std::uint32_t length = be32(c + 4);
            // Compared with what is left and not added to the offset, so a huge length cannot wrap
            // past the test.
            if (length > size - c - 8) fail("Truncated MIDI track", c + 4);
            parseTrack(t, c + 8, c + 8 + length, order);
            // The next chunk follows from the declared length, not from where parseTrack stopped,
            // since an end-of-track event may leave bytes unread.
            chunk = static_cast<std::uint32_t>(c + 8 + length);
            if (c + 8 + length > std::numeric_limits<std::uint32_t>::max()) break;  // no further chunk fits
        }
    }

private:
    // Walks one track's events between `p` and `end`. Delta times add up in `tick` from 0 for each
    // track, and `order` is shared with the other tracks. Each length is compared with `end - p`
    // before its bytes are used, so `p` never passes `end`.
    void parseTrack(std::uint16_t track, std::size_t p, std::size_t end, std::uint64_t& order) {
        std::uint64_t tick = 0;
        int running = -1;
        while (p < end) {
            tick += vlq(p, end);
            // A delta time with no event behind it ends the track without an error.
            if (p >= end) return;
            int status = bytes_[p];
            // A byte below 0x80 is already the first data byte of a message that repeats the last
            // channel status, so `p` stays on it. The bytes 00 90 3C 40 10 3E 40 press note 60 at
            // tick 0 and note 62 at tick 16.
            if (status >= 0x80) {
                ++p;
                // Only channel messages can be repeated. A meta event leaves the remembered status
                // alone, a sysex event clears it.
                if (status < 0xF0) running = status;
            } else {
                if (running < 0) fail("Invalid MIDI running status", p);
                status = running;
            }
            if (status == 0xFF) {
                if (p >= end) fail("Truncated MIDI meta", p);
                const std::uint8_t type = bytes_[p++];
                const std::uint32_t length = vlq(p, end);
                if (length > end - p) fail("Truncated MIDI meta payload", p);
                // The payload is the microseconds per quarter note, high byte first: 07 A1 20 is
                // 500000. A tempo event of another length is skipped like any other meta event.
                if (type == 0x51 && length == 3) {
                    ParseRecord r;
                    r.tick = tick;
                    r.order = order++;
                    r.tempo = (std::uint32_t{bytes_[p]} << 16) | (std::uint32_t{bytes_[p + 1]} << 8) | bytes_[p + 2];
                    r.track = track;
                    r.isTempo = true;
                    records.push_back(r);
                }
                // End of track: whatever the chunk still holds is not read.
                if (type == 0x2F) return;
                p += length;
            } else if (status == 0xF0 || status == 0xF7) {
                const std::uint32_t length = vlq(p, end);
                if (length > end - p) fail("Truncated MIDI sysex", p);
                p += length;
                running = -1;
            } else if (status < 0xF0) {
                // Program change and channel pressure (0xC0 to 0xDF) carry one data byte, the
                // other channel messages two.
                const std::size_t need = (status >= 0xC0 && status <= 0xDF) ? 1 : 2;
                if (end - p < need) fail("Truncated channel MIDI event", p);
                // Only 0x80 to 0x9F are notes; the other channel messages are stepped over.
                if (status <= 0x9F) {
                    const std::uint8_t note = bytes_[p];
                    const std::uint8_t velocity = bytes_[p + 1];
                    // A note-on with velocity 0 is a release.
                    const bool press = (status & 0xF0) == 0x90 && velocity != 0;
                    const bool onKeyboard = note >= kLowestNote && note <= kHighestNote;
                    // A key outside the keyboard is kept as its press only, to be counted; it takes
                    // no place in the parse order, which numbers the events played.
                    if (onKeyboard || press) {
                        ParseRecord r;
                        r.tick = tick;
                        r.order = onKeyboard ? order++ : order;
                        r.note = note & 0x7Fu;
                        r.channel = static_cast<std::uint8_t>(status & 0x0F);
                        r.track = track;
                        r.on = press ? 1 : 0;
                        records.push_back(r);
                    }
                }
                p += need;
            } else {
                const std::size_t need = (status == 0xF1 || status == 0xF3) ? 1 : (status == 0xF2 ? 2 : 0);
                if (end - p < need) fail("Truncated system event", p);
                p += need;
                running = -1;
            }
        }
    }

    std::span<const std::uint8_t> bytes_;
    const std::string& name_;
};

// Cuts the sequence to the frames from `start` up to but not including `end` and moves them to
// frame 0. At 48000 Hz a clip from 1.0 to 2.5 s has start 48000, end 120000 and length 72000, and
// an event at 60000 lands on 12000. An end of 0 or less means the clip runs to the end of the
// piece.
void applyClip(MidiSequence& sequence, std::int32_t sampleRate, double clipStartSeconds, double clipEndSeconds) {
    const auto start = static_cast<std::uint64_t>(std::llround(sampleRate * clipStartSeconds));
    const bool hasEnd = clipEndSeconds > 0.0;
    const std::uint64_t end = hasEnd ? static_cast<std::uint64_t>(std::llround(sampleRate * clipEndSeconds)) : 0;
    // The notes held at the start, counted as a file holds keys (counters only for the tracks
    // that have notes: a header may declare 65535 tracks).
    KeyCounters held = KeyCounters::of(sequence);
    // Relies on the events being in frame order. An event exactly at `start` is not counted here,
    // because the copy below keeps it; counting it would press its key twice.
    for (const MidiNoteEvent& e : sequence.events) {
        if (e.frame >= start) break;
        held.apply(e);
    }
    std::vector<MidiNoteEvent> out;
    std::uint64_t next = 0;
    auto push = [&](MidiNoteEvent e) {
        e.sequence = next++;
        out.push_back(e);
    };
    // Writes one event per count, so a key pressed twice on a track gets two presses, and at the
    // end two releases. A single one would leave the counters of whoever plays the clip out of
    // step.
    auto emitHeld = [&](std::uint64_t frame, std::uint8_t on) {
        for (std::size_t t = 0; t < held.tracks(); ++t)
            for (std::uint8_t ch = 0; ch < kKeyChannels; ++ch)
                for (std::uint8_t n = kLowestNote; n <= kHighestNote; ++n)
                    for (std::uint16_t k = held.count(t, ch, n); k > 0; --k) {
                        MidiNoteEvent e;
                        e.frame = frame;
                        e.note = n;
                        e.channel = ch;
                        e.track = static_cast<std::uint16_t>(t);
                        e.on = on;
                        push(e);
                    }
    };
    // Goes before the copied events, so that a release at the clip's first frame finds its key
    // already down.
    emitHeld(0, 1);
    for (const MidiNoteEvent& e : sequence.events) {
        if (e.frame < start || (hasEnd && e.frame >= end)) continue;
        MidiNoteEvent moved = e;
        moved.frame -= start;
        push(moved);
    }
    if (hasEnd) {
        // Counted afresh over the clip's own events, including the presses added at frame 0, to
        // find what is still down at its end. The releases land on the clip's length, after every
        // kept event.
        held.clear();
        for (const MidiNoteEvent& e : out) held.apply(e);
        emitHeld(end - start, 0);
        sequence.lengthFrames = end - start;
    } else {
        // A start beyond the last note gives length 0 instead of wrapping. Without an end no
        // releases are added.
        sequence.lengthFrames = sequence.lengthFrames > start ? sequence.lengthFrames - start : 0;
    }
    sequence.events = std::move(out);
}

}  // namespace

// Reason and offset are also kept apart from the finished message, so that Parser::vlq can build
// the error again with a name.
MidiFileError::MidiFileError(const std::string& reason, const std::string& file, std::uint64_t offset, bool hasOffset,
                             const std::string& found)
    : std::runtime_error(describe(reason, file, offset, hasOffset, found)), reason_(reason), offset_(offset) {}

// Reads seven bits per byte, high part first, as long as the top bit is set: 81 48 gives 1 x 128 +
// 72 = 200. `position` moves past the bytes read. Four bytes are the limit, so the value stays
// below 2^28.
std::uint32_t readMidiVlq(std::span<const std::uint8_t> bytes, std::size_t& position, std::size_t end) {
    end = std::min(end, bytes.size());
    std::uint32_t value = 0;
    for (int i = 0; i < 4; ++i) {
        if (position >= end) throw MidiFileError("Truncated MIDI VLQ", "", position, true);
        const std::uint8_t b = bytes[position++];
        value = (value << 7) | (b & 0x7Fu);
        if ((b & 0x80u) == 0) return value;
    }
    // The fourth byte still asked for another; the offset points at that byte.
    throw MidiFileError("Invalid MIDI VLQ", "", position - 1, true);
}

namespace {

// Microseconds at speed 1 of the first and the last note event.
std::pair<double, double> noteSpanMicros(const MidiScore& score) {
    // -1 stands for "no note seen yet". The walk follows the sorted records, so the last
    // assignment to `last` is the latest note. Tempo records and presses outside the keyboard do
    // not count.
    double first = -1.0, last = 0.0;
    score.forEachTimed([&](const MidiScoreRecord& r, double micros) {
        if (!r.onKeyboard()) return;
        if (first < 0.0) first = micros;
        last = micros;
    });
    return {first < 0.0 ? 0.0 : first, last};
}

}  // namespace

// 3000000 microseconds at speed 2 give 1.5 seconds. Each call walks the whole score, so keep the
// result rather than asking repeatedly.
double MidiScore::firstNoteSeconds(double speed) const { return noteSpanMicros(*this).first / (speed * 1'000'000.0); }

double MidiScore::lastNoteSeconds(double speed) const { return noteSpanMicros(*this).second / (speed * 1'000'000.0); }

MidiScore parseMidiScore(std::span<const std::uint8_t> bytes, const std::string& name) {
    Parser parser(bytes, name);
    parser.parse();
    MidiScore score;
    score.records = std::move(parser.records);
    // Records arrive track by track; sorting by tick merges the tracks. The sort has to be stable
    // because a press outside the keyboard carries the same order number as the next numbered
    // record and should stay ahead of it.
    std::stable_sort(score.records.begin(), score.records.end(), [](const ParseRecord& a, const ParseRecord& b) {
        return a.tick != b.tick ? a.tick < b.tick : a.order < b.order;
    });
    score.division = parser.division;
    score.trackCount = parser.trackCount;
    score.name = name;
    return score;
}

MidiScore readMidiScore(const std::filesystem::path& path) {
    // Made first because every error below shows it; the parser gets the same name.
    const std::string name = shownName(path);
    // Read as every document is: never waiting on a FIFO, never without end from a device.
    std::string text;
    switch (platform::readRegularFile(path, kMaxMidiFileBytes, text)) {
        case platform::RegularFileRead::ok: break;
        case platform::RegularFileRead::cannotOpen: throw MidiFileError("Cannot open MIDI file", name, 0, false);
        case platform::RegularFileRead::readFailed:
            throw MidiFileError(std::string("Cannot open MIDI file (") + std::strerror(errno) + ")", name, 0, false);
        // Both refusals share one message, whose wording documentRefusal supplies from the path
        // and the limit.
        case platform::RegularFileRead::notRegular:
        case platform::RegularFileRead::tooLarge:
            throw MidiFileError("Cannot open MIDI file (it " + base::documentRefusal(path, kMaxMidiFileBytes) + ")",
                                name, 0, false);
    }
    const std::vector<std::uint8_t> bytes(text.begin(), text.end());
    text.clear();
    return parseMidiScore(bytes, name);
}

void checkMidiTiming(const std::string& name, std::int32_t sampleRate, double speed, double clipStartSeconds,
                     double clipEndSeconds) {
    // An end of 0 or less means no end, so 5 to 0 passes while 5 to 5 is refused. NaN needs its
    // own test for the start, as its comparisons are false.
    if (clipStartSeconds < 0.0 || (clipEndSeconds > 0.0 && clipStartSeconds >= clipEndSeconds) ||
        std::isnan(clipStartSeconds))
        throw MidiFileError("Invalid MIDI clip interval", name, 0, false);
    // Written as "not above 0" so that NaN is refused too.
    if (!(speed > 0.0) || !std::isfinite(speed) || sampleRate <= 0)
        throw MidiFileError("Invalid MIDI speed/rate", name, 0, false);
}

MidiSequence timeMidiScore(const MidiScore& score, std::int32_t sampleRate, double speed, double clipStartSeconds,
                           double clipEndSeconds) {
    checkMidiTiming(score.name, sampleRate, speed, clipStartSeconds, clipEndSeconds);
    MidiSequence sequence;
    sequence.trackCount = score.trackCount;
    score.forEachTimed([&](const ParseRecord& r, double micros) {
        if (!r.onKeyboard()) return;
        MidiNoteEvent e;
        // A huge delta time on a slow tempo gives a time past every frame count: saturate
        // instead of leaving the conversion undefined.
        const double frames = sampleRate * micros / (speed * 1'000'000.0);
        // At 48000 Hz and speed 1, 500000 microseconds give frame 24000; at speed 2, frame 12000.
        // The bound lies below 2^63, about 9.22e18, so llround stays in range.
        e.frame = frames < 9.0e18 ? static_cast<std::uint64_t>(std::llround(frames))
                                  : std::numeric_limits<std::uint64_t>::max();
        e.note = r.note;
        e.channel = r.channel;
        e.track = r.track;
        e.on = r.on;
        e.sequence = r.order;
        // The length is the frame of the last playable note event; a later tempo change does not
        // extend it.
        sequence.lengthFrames = std::max(sequence.lengthFrames, e.frame);
        sequence.events.push_back(e);
    });
    // Without a clip the events keep their parse order numbers; applyClip renumbers them from 0.
    if (clipStartSeconds > 0.0 || clipEndSeconds > 0.0)
        applyClip(sequence, sampleRate, clipStartSeconds, clipEndSeconds);
    return sequence;
}

MidiSequence parseStandardMidiFile(std::span<const std::uint8_t> bytes, const std::string& name,
                                   std::int32_t sampleRate, double speed, double clipStartSeconds,
                                   double clipEndSeconds) {
    // Checked before parsing, so unusable settings are reported ahead of any error in the bytes.
    // timeMidiScore checks again for callers that come to it directly.
    checkMidiTiming(name, sampleRate, speed, clipStartSeconds, clipEndSeconds);
    return timeMidiScore(parseMidiScore(bytes, name), sampleRate, speed, clipStartSeconds, clipEndSeconds);
}

MidiSequence readStandardMidiFile(const std::filesystem::path& path, std::int32_t sampleRate, double speed,
                                  double clipStartSeconds, double clipEndSeconds) {
    // Checked before the file is opened, so bad settings cost no read.
    checkMidiTiming(shownName(path), sampleRate, speed, clipStartSeconds, clipEndSeconds);
    return timeMidiScore(readMidiScore(path), sampleRate, speed, clipStartSeconds, clipEndSeconds);
}

}  // namespace sonnarius::midifile
