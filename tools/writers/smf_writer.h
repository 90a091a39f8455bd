#pragma once
#include <cstdint>
#include <vector>

// Writes Standard MIDI Files (format 0 or 1, pulses per quarter note): the demo organ's piece and
// the tests' fixtures. Each track is a list of events with absolute ticks; the writer sorts them,
// turns them into delta times and closes every track with an end-of-track event.
namespace sonnarius::writers {

struct SmfEvent {
    std::uint64_t tick = 0;
    std::vector<std::uint8_t> bytes;  // status and data bytes, or FF type length data for a meta event
};

struct SmfTrack {
    std::vector<SmfEvent> events;
    void noteOn(std::uint64_t tick, int channel, int note, int velocity = 100);
    void noteOff(std::uint64_t tick, int channel, int note);
    void programChange(std::uint64_t tick, int channel, int program);
    void controller(std::uint64_t tick, int channel, int number, int value);
    void tempo(std::uint64_t tick, std::uint32_t microsecondsPerQuarter);
};

// The VLQ bytes of a value up to 0x0FFFFFFF.
std::vector<std::uint8_t> smfVlq(std::uint32_t value);
std::vector<std::uint8_t> writeSmf(const std::vector<SmfTrack>& tracks, std::uint16_t division,
                                   std::uint16_t format = 1);

}  // namespace sonnarius::writers
