#include "tools/demo/demo_piece.h"

#include "tools/writers/smf_writer.h"

namespace sonnarius::demo {

std::vector<std::uint8_t> demoPieceSmf() {
    using writers::SmfTrack;
    // Chords on MIDI channel 1, the melody on 2, the bass on 3 (kDemoMidiMap).
    constexpr int kChords = 0;
    constexpr int kMelody = 1;
    constexpr int kPedal = 2;
    constexpr std::uint64_t q = 480;  // ticks per quarter; 130 bpm (460 ms a quarter)
    SmfTrack conductor, chords, melody, pedal;
    conductor.tempo(0, 460000);
    // C – F – G – C, then a minor turn and a long final chord: two bars each (4/4).
    const int progression[][3] = {{60, 64, 67}, {60, 65, 69}, {59, 62, 67}, {60, 64, 67},
                                  {57, 60, 64}, {57, 62, 65}, {55, 59, 62}, {55, 60, 64}};
    const int bass[] = {36, 41, 43, 36, 45, 38, 43, 36};
    std::uint64_t t = q;
    for (int bar = 0; bar < 8; ++bar) {
        const std::uint64_t length = bar == 7 ? 12 * q : 8 * q;
        for (int note : progression[bar]) {
            chords.noteOn(t, kChords, note, 90);
            chords.noteOff(t + length - q / 8, kChords, note);
        }
        // The pedal: a long note, then a short repeated one in every other bar.
        pedal.noteOn(t, kPedal, bass[bar], 90);
        pedal.noteOff(t + 4 * q - q / 4, kPedal, bass[bar]);
        if (bar % 2 == 1) {
            pedal.noteOn(t + 4 * q, kPedal, bass[bar], 90);
            pedal.noteOff(t + 4 * q + q / 4, kPedal, bass[bar]);  // 115 ms: the short release
        }
        t += length;
    }
    // The melody: quarters, half and whole notes (long holds), staccato notes of about 77 ms (short)
    // and notes of about 207 ms (medium).
    const int line[] = {72, 74, 76, 77, 79, 77, 76, 74, 72, 76, 79, 84, 83, 81, 79, 77,
                        76, 74, 72, 71, 72, 74, 76, 72, 69, 71, 72, 74, 71, 67, 72, 72};
    std::uint64_t m = q;
    for (int i = 0; i < 32; ++i) {
        const std::uint64_t step = (i % 8 == 7) ? 4 * q : (i % 4 == 3 ? q : 2 * q);
        const std::uint64_t held = (i % 5 == 2) ? q / 6 : (i % 5 == 4 ? q * 45 / 100 : step - q / 8);
        melody.noteOn(m, kMelody, line[i], 100);
        melody.noteOff(m + held, kMelody, line[i]);
        m += step;
    }
    return writers::writeSmf({conductor, chords, melody, pedal}, static_cast<std::uint16_t>(q));
}

}  // namespace sonnarius::demo

namespace sonnarius::demo {

std::string demoStopScript(const DemoOrganPlan& plan) {
    std::string script =
        "# The registration of demo.mid: every stop drawn, as refstops=100 draws them in the player.\n"
        "# sntool render ORGAN.json --sample-root DIR --logic LOGIC.json --script demo-stops.txt --midi demo.mid " +
        std::string(kDemoMidiMap) + " ...\n";
    for (const DemoStop& stop : plan.stops) script += "stop " + stop.id + " on @0ms\n";
    return script;
}

}  // namespace sonnarius::demo
