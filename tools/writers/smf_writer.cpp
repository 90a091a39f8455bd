/*
 * Serializes lists of timed MIDI events into the bytes of a Standard MIDI File. The SmfTrack
 * methods append ready-made event bytes with absolute ticks, in whatever order they are called.
 * writeSmf then orders a copy of each track, replaces the ticks by smfVlq deltas and wraps the
 * result in chunks.
 */
#include "tools/writers/smf_writer.h"

#include <algorithm>

namespace sonnarius::writers {

namespace {
// Emits the lowest `bytes` bytes of the value, highest first; higher bits are dropped.
void putBe(std::vector<std::uint8_t>& out, std::uint64_t value, int bytes) {
    for (int i = bytes - 1; i >= 0; --i) out.push_back(static_cast<std::uint8_t>(value >> (8 * i)));
}
std::uint8_t byte(int value) { return static_cast<std::uint8_t>(value & 0xFF); }
}  // namespace

// The channel is ORed into the status byte, so it must be 0 to 15; a larger one would change the
// kind of event. Note and velocity must stay within 0 to 127, as byte() masks to eight bits, not
// seven.
void SmfTrack::noteOn(std::uint64_t tick, int channel, int note, int velocity) {
    events.push_back({tick, {byte(0x90 | channel), byte(note), byte(velocity)}});
}
void SmfTrack::noteOff(std::uint64_t tick, int channel, int note) {
    events.push_back({tick, {byte(0x80 | channel), byte(note), 0}});
}
void SmfTrack::programChange(std::uint64_t tick, int channel, int program) {
    events.push_back({tick, {byte(0xC0 | channel), byte(program)}});
}
void SmfTrack::controller(std::uint64_t tick, int channel, int number, int value) {
    events.push_back({tick, {byte(0xB0 | channel), byte(number), byte(value)}});
}
void SmfTrack::tempo(std::uint64_t tick, std::uint32_t microsecondsPerQuarter) {
    // A meta event with a three-byte big-endian value: 500000 microseconds (120 quarters a minute)
    // is 07 A1 20.
    events.push_back(
        {tick,
         {0xFF, 0x51, 0x03, byte(static_cast<int>(microsecondsPerQuarter >> 16)),
          byte(static_cast<int>(microsecondsPerQuarter >> 8)), byte(static_cast<int>(microsecondsPerQuarter))}});
}

std::vector<std::uint8_t> smfVlq(std::uint32_t value) {
    std::vector<std::uint8_t> groups;
    // The body runs at least once, so zero still yields one 00 byte. Groups come out lowest first
    // and are reversed below; all but the last then get the top bit as a continuation mark: 200
    // becomes 81 48.
    do {
        groups.push_back(static_cast<std::uint8_t>(value & 0x7F));
        value >>= 7;
    } while (value != 0 && groups.size() < 4);
    std::reverse(groups.begin(), groups.end());
    for (std::size_t i = 0; i + 1 < groups.size(); ++i) groups[i] |= 0x80;
    return groups;
}

std::vector<std::uint8_t> writeSmf(const std::vector<SmfTrack>& tracks, std::uint16_t division, std::uint16_t format) {
    std::vector<std::uint8_t> out{'M', 'T', 'h', 'd'};
    putBe(out, 6, 4);
    putBe(out, format, 2);
    putBe(out, tracks.size(), 2);
    putBe(out, division, 2);
    for (const SmfTrack& track : tracks) {
        std::vector<SmfEvent> events = track.events;
        // Stable: at one tick the events keep the order they were added in.
        std::stable_sort(events.begin(), events.end(),
                         [](const SmfEvent& a, const SmfEvent& b) { return a.tick < b.tick; });
        std::vector<std::uint8_t> body;
        std::uint64_t previous = 0;
        for (const SmfEvent& e : events) {
            // Relies on the sort: with unordered ticks the subtraction would wrap. Events on one
            // tick get a delta of 0.
            const auto delta = smfVlq(static_cast<std::uint32_t>(e.tick - previous));
            body.insert(body.end(), delta.begin(), delta.end());
            body.insert(body.end(), e.bytes.begin(), e.bytes.end());
            previous = e.tick;
        }
        // End of track with delta 0, so the track ends on its last event's tick. A track without
        // events still gets these four bytes.
        body.insert(body.end(), {0x00, 0xFF, 0x2F, 0x00});
        out.insert(out.end(), {'M', 'T', 'r', 'k'});
        // The length precedes the events, which is why the body is built apart first.
        putBe(out, body.size(), 4);
        out.insert(out.end(), body.begin(), body.end());
    }
    return out;
}

}  // namespace sonnarius::writers
