#include "player/program/benchmark_piece.h"

#include <gtest/gtest.h>

#include "tools/writers/smf_writer.h"

namespace sonnarius::program {
namespace {

midifile::MidiScore scoreOnChannels(std::initializer_list<int> channels) {
    writers::SmfTrack track;
    std::uint64_t tick = 0;
    for (const int channel : channels) {
        track.noteOn(tick, channel, 60);
        track.noteOff(tick + 240, channel, 60);
        tick += 480;
    }
    const auto bytes = writers::writeSmf({track}, 480);
    return midifile::parseMidiScore(bytes, "piece.mid");
}

std::array<std::int32_t, 16> mapped(std::initializer_list<std::pair<int, int>> pairs) {
    std::array<std::int32_t, 16> map{};
    for (const auto& [channel, manual] : pairs) map[static_cast<std::size_t>(channel - 1)] = manual;
    return map;
}

// Channels are said as a person numbers them (1..16), the mapped ones beside them, and a piece of
// which no note reaches a manual is said to play nothing.
TEST(BenchmarkPiece, NotesOnChannelsThatReachNoManualAreNamed) {
    struct Case {
        std::initializer_list<int> channels;  // 0-based, as in the file
        std::array<std::int32_t, 16> map;
        const char* warning;
    };
    const Case cases[] = {
        {{0, 1, 2}, mapped({{1, 2}, {2, 3}, {3, 1}}), ""},
        {{0, 1, 2},
         mapped({{1, 2}}),
         "midibench=piece.mid: its notes on MIDI channels 2 and 3 reach no manual (midimap= maps channel 1)"},
        {{1},
         mapped({{1, 2}}),
         "midibench=piece.mid: its notes on MIDI channel 2 reach no manual (midimap= maps channel 1); the piece plays "
         "nothing"},
        {{4, 9, 15},
         mapped({{1, 2}, {10, 1}}),
         "midibench=piece.mid: its notes on MIDI channels 5 and 16 reach no manual (midimap= maps channels 1 and 10)"},
    };
    for (const Case& c : cases) EXPECT_EQ(unmappedChannelsWarning(scoreOnChannels(c.channels), c.map), c.warning);
}

}  // namespace
}  // namespace sonnarius::program
