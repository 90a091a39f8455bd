/*
 * Feeds the MIDI file reader byte strings built in memory and checks the note events, frames and
 * error reasons that come back. Sound files come from writeSmf, broken ones from rawTrackFile or
 * from a good file with a byte changed, and parse and reasonOf run them at 48000 Hz. The timing
 * tests compare exact frames: at the default 500000 µs a beat, 480 ticks of division 480 last 0.5
 * s, which is 24000 frames. The last test alone goes through a file on disk, as opening it and
 * naming it in the error need a real path.
 */
#include "player/midifile/midi_file.h"

#include <gtest/gtest.h>

#include <fstream>
#include <string>
#include <vector>

#include "tests/support/common/temp_folder.h"
#include "tools/writers/smf_writer.h"

namespace sonnarius::midifile {
namespace {

using Bytes = std::vector<std::uint8_t>;
using writers::SmfTrack;

// A clip end of 0 means no end, so the defaults 0 and 0 take the whole piece and not an empty
// stretch.
MidiSequence parse(const Bytes& bytes, double speed = 1.0, double clipStart = 0.0, double clipEnd = 0.0) {
    return parseStandardMidiFile(bytes, "test.mid", 48000, speed, clipStart, clipEnd);
}

// Returns the bare reason, without the file name and byte offset that what() carries, so that
// tables can compare it whole. Only MidiFileError is caught: an exception of another type fails
// the test that called.
std::string reasonOf(const Bytes& bytes) {
    try {
        parse(bytes);
    } catch (const MidiFileError& e) {
        return e.reason();
    }
    // No row of the damage table expects this text, so a broken file that parses after all fails
    // its row.
    return "no error";
}

// A one-track file around a raw track body (no end-of-track event added).
Bytes rawTrackFile(const Bytes& body, std::uint16_t division = 480) {
    // Format 0, one track, numbers with the high byte first. The header takes 14 bytes, the chunk
    // type 4 and the length 4, so the body's first byte lies at offset 22 of the file.
    Bytes out{'M',
              'T',
              'h',
              'd',
              0,
              0,
              0,
              6,
              0,
              0,
              0,
              1,
              static_cast<std::uint8_t>(division >> 8),
              static_cast<std::uint8_t>(division & 0xFF),
              'M',
              'T',
              'r',
              'k'};
    // The length is taken from the body, so the chunk itself is sound and a failure comes from the
    // events inside it. A body of 3 bytes gives 00 00 00 03.
    const auto n = static_cast<std::uint32_t>(body.size());
    out.insert(out.end(), {static_cast<std::uint8_t>(n >> 24), static_cast<std::uint8_t>(n >> 16),
                           static_cast<std::uint8_t>(n >> 8), static_cast<std::uint8_t>(n)});
    out.insert(out.end(), body.begin(), body.end());
    return out;
}

TEST(MidiVlq, ReadsUpToFourBytesAndRejectsLongerOnes) {
    struct Case {
        Bytes bytes;
        std::uint32_t value;
        std::size_t consumed;
        const char* error;
    };
    // Seven bits a byte, high bit set while more follow: 81 00 is 1 * 128 + 0 = 0x80, and 81 80 80
    // 00 is 1 shifted left by 21, 0x200000. Four bytes with the high bit still set on the last are
    // invalid, while bytes that run out earlier are truncated. In 7F 55 the 55 belongs to whatever
    // comes next and stays unread.
    const Case cases[] = {
        {{0x00}, 0, 1, nullptr},
        {{0x7F, 0x55}, 0x7F, 1, nullptr},
        {{0x81, 0x00}, 0x80, 2, nullptr},
        {{0x81, 0x80, 0x80, 0x00}, 0x200000, 4, nullptr},
        {{0xFF, 0xFF, 0xFF, 0x7F}, 0x0FFFFFFF, 4, nullptr},
        {{0x80, 0x80, 0x80, 0x80}, 0, 0, "Invalid MIDI VLQ"},
        {{0x81, 0x80}, 0, 0, "Truncated MIDI VLQ"},
        {{}, 0, 0, "Truncated MIDI VLQ"},
    };
    for (const Case& c : cases) {
        std::size_t p = 0;
        if (c.error == nullptr) {
            EXPECT_EQ(readMidiVlq(c.bytes, p, c.bytes.size()), c.value);
            // The position must stop right behind the number, as the reader goes on from there
            // with the event.
            EXPECT_EQ(p, c.consumed);
        } else {
            try {
                readMidiVlq(c.bytes, p, c.bytes.size());
                ADD_FAILURE() << "expected " << c.error;
            } catch (const MidiFileError& e) {
                EXPECT_EQ(e.reason(), c.error);
            }
        }
    }
}

TEST(MidiFile, TicksBecomeFramesThroughTempoAndSpeed) {
    SmfTrack track;
    track.noteOn(480, 0, 60);
    track.noteOff(960, 0, 60);
    track.tempo(960, 0);  // a zero tempo is ignored
    track.noteOn(1440, 0, 62);
    track.tempo(1440, 250000);
    track.noteOff(1920, 0, 62);
    const Bytes file = writers::writeSmf({track}, 480);

    const MidiSequence normal = parse(file);
    ASSERT_EQ(normal.events.size(), 4u);
    // Tick 480 is one beat at the default tempo, 0.5 s or 24000 frames. The tempo of 250000 holds
    // from tick 1440 on, so only the last stretch runs at half the length: 72000 + 12000 = 84000.
    EXPECT_EQ(normal.events[0].frame, 24000u);
    EXPECT_EQ(normal.events[1].frame, 48000u);
    EXPECT_EQ(normal.events[2].frame, 72000u);
    EXPECT_EQ(normal.events[3].frame, 84000u);  // 480 ticks at 250000 µs: 0.25 s more
    EXPECT_EQ(normal.lengthFrames, 84000u);
    EXPECT_EQ(normal.trackCount, 1u);
    // Tempo records take parse numbers too, so note sequence numbers skip them.
    EXPECT_EQ(normal.events[2].sequence, 3u);

    // Speed divides the time, so the first note moves from 24000 to 12000.
    const MidiSequence fast = parse(file, 2.0);
    EXPECT_EQ(fast.events[0].frame, 12000u);
}

TEST(MidiFile, KeepsPlayableNotesAndReadsVelocityZeroAsKeyUp) {
    SmfTrack a, b;
    a.noteOn(0, 3, 35);
    a.noteOn(0, 3, 36);
    a.noteOn(10, 3, 96, 0);
    a.noteOn(10, 3, 97);
    b.controller(0, 0, 7, 100);
    b.programChange(0, 0, 5);
    const MidiSequence s = parse(writers::writeSmf({a, b}, 96));
    // Keys 35 and 97 lie just outside 36..96 and leave no event, and neither do the controller and
    // the program change. What stays is key 36 down and key 96 up.
    ASSERT_EQ(s.events.size(), 2u);
    EXPECT_EQ(s.events[0].note, 36);
    EXPECT_EQ(s.events[0].channel, 3);
    EXPECT_EQ(s.events[0].on, 1);
    EXPECT_EQ(s.events[1].note, 96);
    EXPECT_EQ(s.events[1].on, 0);
    // The second track holds no note, yet it counts.
    EXPECT_EQ(s.trackCount, 2u);
}

TEST(MidiFile, TempoChangesOfOneTrackTimeEveryTrack) {
    SmfTrack conductor, notes;
    conductor.tempo(480, 1000000);
    notes.noteOn(960, 1, 60);
    const MidiSequence s = parse(writers::writeSmf({conductor, notes}, 480));
    ASSERT_EQ(s.events.size(), 1u);
    // The first 480 ticks run at the default tempo and give 24000 frames. The next 480 run at the
    // conductor track's 1000000 µs a beat, one second, and add 48000. Timing the note track by its
    // own events alone would give 48000 in all.
    EXPECT_EQ(s.events[0].frame, 24000u + 48000u);
    EXPECT_EQ(s.events[0].track, 1u);
}

TEST(MidiFile, RunningStatusContinuesAfterMetaButNotAfterSysex) {
    // Note-on, a meta text event, then a data byte pair under the running note-on status.
    const Bytes afterMeta = rawTrackFile({0x00, 0x90, 60, 100, 0x00, 0xFF, 0x01, 0x01, 'x', 0x00, 62, 100});
    const MidiSequence s = parse(afterMeta);
    ASSERT_EQ(s.events.size(), 2u);
    EXPECT_EQ(s.events[1].note, 62);

    const Bytes afterSysex = rawTrackFile({0x00, 0x90, 60, 100, 0x00, 0xF0, 0x01, 0xF7, 0x00, 62, 100});
    // The same data bytes 62 and 100 that made a note above are an error here, because the sysex
    // has cancelled the note-on status and they have no event to belong to.
    EXPECT_EQ(reasonOf(afterSysex), "Invalid MIDI running status");
}

TEST(MidiFile, DamagedFilesGiveTheirMessage) {
    SmfTrack one;
    one.noteOn(0, 0, 60);
    const Bytes good = writers::writeSmf({one}, 480);
    Bytes threeDeclared = good;
    // Byte 11 is the low byte of the track count, byte 9 that of the format, and byte 12 the high
    // byte of the division, whose top bit marks SMPTE time instead of ticks a beat.
    threeDeclared[11] = 3;
    Bytes format2 = good;
    format2[9] = 2;
    Bytes smpte = good;
    smpte[12] = 0xE7;
    Bytes noTracks = good;
    noTracks[11] = 0;
    Bytes longTrack = good;
    // Byte 21 is the low byte of the first track's length. One more than the true length makes the
    // chunk reach one byte past the end of the file.
    longTrack[21] = static_cast<std::uint8_t>(longTrack[21] + 1);
    Bytes hugeHeader = good;  // 8 + length wraps in 32 bits to offset 4
    hugeHeader[4] = 0xFF;
    hugeHeader[5] = 0xFF;
    hugeHeader[6] = 0xFF;
    hugeHeader[7] = 0xFC;
    // One byte less than the 14 a header takes.
    Bytes shortHeader(good.begin(), good.begin() + 13);
    Bytes wrongMagic = good;
    wrongMagic[0] = 'X';
    Bytes otherChunk = good;
    // Byte 14 is the first letter of the chunk type MTrk.
    otherChunk[14] = 'X';

    struct Case {
        const char* name;
        Bytes bytes;
        const char* reason;
    };
    const Case cases[] = {
        {"short header", shortHeader, "Invalid SMF header"},
        {"wrong magic", wrongMagic, "Invalid SMF header"},
        {"format 2", format2, "Only PPQN SMF formats 0/1 supported"},
        {"SMPTE division", smpte, "Only PPQN SMF formats 0/1 supported"},
        {"no tracks", noTracks, "Only PPQN SMF formats 0/1 supported"},
        {"three declared, one present", threeDeclared, "Missing MIDI track"},
        {"chunk of another type", otherChunk, "Missing MIDI track"},
        {"header length wraps", hugeHeader, "Missing MIDI track"},
        {"track longer than the file", longTrack, "Truncated MIDI track"},
        {"running status without status", rawTrackFile({0x00, 60, 100}), "Invalid MIDI running status"},
        {"meta without type", rawTrackFile({0x00, 0xFF}), "Truncated MIDI meta"},
        {"meta payload past the end", rawTrackFile({0x00, 0xFF, 0x01, 0x05, 'a'}), "Truncated MIDI meta payload"},
        {"sysex past the end", rawTrackFile({0x00, 0xF0, 0x7F, 0x01}), "Truncated MIDI sysex"},
        {"note without velocity", rawTrackFile({0x00, 0x90, 60}), "Truncated channel MIDI event"},
        {"song position cut", rawTrackFile({0x00, 0xF2, 0x01}), "Truncated system event"},
        {"delta cut", rawTrackFile({0x81}), "Truncated MIDI VLQ"},
        {"delta of five bytes", rawTrackFile({0x81, 0x81, 0x81, 0x81, 0x00}), "Invalid MIDI VLQ"},
    };
    for (const Case& c : cases) EXPECT_EQ(reasonOf(c.bytes), c.reason) << c.name;
}

TEST(MidiFile, EveryCutOfAGoodFileFailsWithAMessage) {
    SmfTrack a, b;
    a.tempo(0, 400000);
    for (int i = 0; i < 20; ++i) {
        a.noteOn(static_cast<std::uint64_t>(i) * 100, 0, 40 + i);
        b.noteOn(static_cast<std::uint64_t>(i) * 70, 1, 90 - i);
        b.noteOff(static_cast<std::uint64_t>(i) * 70 + 30, 1, 90 - i);
    }
    b.events.push_back({5, {0xF0, 0x03, 1, 2, 0xF7}});
    const Bytes file = writers::writeSmf({a, b}, 192);
    // Stops one byte short of the full size, so the longest part lacks only its last byte and must
    // still fail. An event loop that took the end of the data for the end of the track would let
    // such a part through.
    for (std::size_t cut = 0; cut < file.size(); ++cut) {
        const Bytes part(file.begin(), file.begin() + static_cast<std::ptrdiff_t>(cut));
        EXPECT_THROW(parse(part), MidiFileError) << "cut at " << cut;
    }
    // Twenty rounds of three events, with keys 40..59 and 71..90 all playable. The tempo and the
    // sysex add none.
    EXPECT_EQ(parse(file).events.size(), 60u);
}

TEST(MidiFile, HugeDeltaTimesStayFinite) {
    // Many maximal deltas on the slowest tempo: the time grows far beyond any render, without a hang.
    Bytes body{0x00, 0xFF, 0x51, 0x03, 0xFF, 0xFF, 0xFF};
    // One delta is 0x0FFFFFFF ticks of about 16.8 s, so a thousand reach some 4.5e12 s. Divided by
    // a speed of 1e-300, that is far more frames than 64 bits can hold, so the conversion to a
    // frame number needs a bound.
    for (int i = 0; i < 1000; ++i) body.insert(body.end(), {0xFF, 0xFF, 0xFF, 0x7F, 0x90, 60, 1});
    const MidiSequence s = parseStandardMidiFile(rawTrackFile(body, 1), "huge.mid", 48000, 1e-300);
    ASSERT_EQ(s.events.size(), 1000u);
    EXPECT_EQ(s.lengthFrames, s.events.back().frame);
}

TEST(MidiFile, ClipStrikesHeldNotesAgainAndReleasesTheRestAtTheEnd) {
    SmfTrack track;  // division 480, 120 bpm: 960 ticks a second
    track.noteOn(480, 0, 60);
    track.noteOff(1920, 0, 60);
    track.noteOn(2400, 0, 64);
    track.noteOff(3840, 0, 64);
    const MidiSequence s = parse(writers::writeSmf({track}, 480), 1.0, 1.0, 3.0);
    ASSERT_EQ(s.events.size(), 4u);
    // The clip runs from 1 s to 3 s and its frames count from its start. Key 60, held from 0.5 s
    // to 2 s, is struck at 0 and let go at 48000. Key 64 starts at 2.5 s, frame 72000, and its
    // release at 4 s lies past the clip, so it is let go at 96000.
    const std::uint64_t frames[] = {0, 48000, 72000, 96000};
    const std::uint8_t notes[] = {60, 60, 64, 64};
    const std::uint8_t on[] = {1, 0, 1, 0};
    for (std::size_t i = 0; i < 4; ++i) {
        EXPECT_EQ(s.events[i].frame, frames[i]) << i;
        EXPECT_EQ(s.events[i].note, notes[i]) << i;
        EXPECT_EQ(s.events[i].on, on[i]) << i;
        // Numbers start again at 0 in the clip, with no gaps, as the added presses and releases
        // are counted too.
        EXPECT_EQ(s.events[i].sequence, i);
    }
    EXPECT_EQ(s.lengthFrames, 96000u);

    const MidiSequence open = parse(writers::writeSmf({track}, 480), 1.0, 1.0, 0.0);
    // Without an end the clip lasts to the final event at tick 3840, 4 s, less the second cut off
    // in front.
    EXPECT_EQ(open.lengthFrames, 4u * 48000u - 48000u);

    // Held as a file holds keys: key 60 by two tracks and twice by the first, 62 pressed twice
    // and released once before the start; each hold is struck again at the start in track,
    // channel and key order, and let go at the end.
    SmfTrack first, second;
    first.noteOn(0, 0, 60);
    first.noteOn(100, 0, 60);
    first.noteOn(200, 0, 62);
    first.noteOn(300, 0, 62);
    first.noteOff(400, 0, 62);
    second.noteOn(500, 0, 60);
    const MidiSequence held = parse(writers::writeSmf({first, second}, 480), 1.0, 1.0, 2.0);
    const std::vector<std::pair<std::uint16_t, std::uint8_t>> struck = {{0, 60}, {0, 60}, {0, 62}, {1, 60}};
    // All six events lie before tick 960, the clip's start, so what comes out is four added
    // presses and four added releases.
    ASSERT_EQ(held.events.size(), 2 * struck.size());
    for (std::size_t i = 0; i < struck.size(); ++i) {
        EXPECT_EQ(held.events[i].frame, 0u) << i;
        EXPECT_EQ(held.events[i].on, 1) << i;
        EXPECT_EQ(held.events[i].track, struck[i].first) << i;
        EXPECT_EQ(held.events[i].note, struck[i].second) << i;
        const MidiNoteEvent& up = held.events[struck.size() + i];
        EXPECT_EQ(up.frame, 48000u) << i;
        EXPECT_EQ(up.on, 0) << i;
        EXPECT_EQ(up.track, struck[i].first) << i;
        EXPECT_EQ(up.note, struck[i].second) << i;
    }
}

TEST(MidiFile, ArgumentsAndFilesAreCheckedFirst) {
    // An empty track parses without error, so a reason other than "no error" below is due to the
    // arguments.
    const Bytes any = writers::writeSmf({SmfTrack{}}, 480);
    auto reason = [&](std::int32_t rate, double speed, double start, double end) {
        try {
            parseStandardMidiFile(any, "x.mid", rate, speed, start, end);
        } catch (const MidiFileError& e) {
            return e.reason();
        }
        return std::string("no error");
    };
    EXPECT_EQ(reason(48000, 1.0, -1.0, 0.0), "Invalid MIDI clip interval");
    EXPECT_EQ(reason(48000, 1.0, 2.0, 1.0), "Invalid MIDI clip interval");
    EXPECT_EQ(reason(48000, 0.0, 0.0, 0.0), "Invalid MIDI speed/rate");
    EXPECT_EQ(reason(48000, 1.0 / 0.0, 0.0, 0.0), "Invalid MIDI speed/rate");
    EXPECT_EQ(reason(0, 1.0, 0.0, 0.0), "Invalid MIDI speed/rate");
    EXPECT_EQ(reason(48000, 1.0, 0.0, 0.0), "no error");

    fixtures::TempFolder folder;
    try {
        readStandardMidiFile(folder / "absent.mid", 48000, 1.0);
        ADD_FAILURE();
    } catch (const MidiFileError& e) {
        EXPECT_EQ(e.reason(), "Cannot open MIDI file");
        EXPECT_NE(std::string(e.what()).find("absent.mid"), std::string::npos);
    }
    const Bytes damaged = rawTrackFile({0x00, 0x90, 60});
    {
        // The inner block closes the stream, which writes its buffer out before the file is read
        // back.
        std::ofstream out(folder / "damaged.mid", std::ios::binary);
        out.write(reinterpret_cast<const char*>(damaged.data()), static_cast<std::streamsize>(damaged.size()));
    }
    try {
        readStandardMidiFile(folder / "damaged.mid", 48000, 1.0);
        ADD_FAILURE();
    } catch (const MidiFileError& e) {
        EXPECT_EQ(e.reason(), "Truncated channel MIDI event");
        // The body starts at 22 with the delta and the status, so 24 is the first data byte of the
        // note that lacks its velocity.
        EXPECT_EQ(e.offset(), 24u);
        const std::string text = e.what();
        EXPECT_NE(text.find("damaged.mid"), std::string::npos) << text;
        EXPECT_NE(text.find("at byte 24"), std::string::npos) << text;
    }
}

}  // namespace
}  // namespace sonnarius::midifile
