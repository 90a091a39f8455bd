#pragma once
#include <cstdint>
#include <string>
#include <vector>

#include "tools/demo/demo_organ_plan.h"

namespace sonnarius::demo {

// demo.mid: about 32 s for the demo organ at a fixed registration, in three tracks: chords on MIDI
// channel 1, a melody on channel 2 and a bass line on channel 3, each within the keys of the
// manual kDemoMidiMap routes it to (the Great, the Swell, the Pedal). Notes are held long, medium
// (about 200 ms) and short (under 140 ms), so that all three release layers sound, and long chords
// run through the loops of their main recordings.
std::vector<std::uint8_t> demoPieceSmf();

// The MIDI routing demo.mid is played with: the player's option, also taken by `sntool render`.
inline constexpr const char* kDemoMidiMap = "midimap=1:2,2:3,3:1";

// The stops demo.mid is played with, as a `sntool render` script: every stop drawn at the start,
// as the player's refstops=100 draws them in scripts/demo.sh. make-organ writes it as
// kDemoStopScriptName beside demo.mid.
std::string demoStopScript(const DemoOrganPlan& plan);
inline constexpr const char* kDemoStopScriptName = "demo-stops.txt";

}  // namespace sonnarius::demo
