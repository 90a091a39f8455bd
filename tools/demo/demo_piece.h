#pragma once
#include <cstdint>
#include <string>
#include <vector>

#include "tools/demo/demo_organ_plan.h"

namespace sonnarius::demo {

// demo.mid: about 32 s for the demo organ at a fixed registration, in three tracks (chords, a
// melody and a bass line) that all play on MIDI channel 1: the channel the player's default
// routing takes to the Great, and `sntool render` with it. Notes are held long, medium (about
// 200 ms) and short (under 140 ms), so that all three release layers sound, and long chords run
// through the loops of their main recordings. No two tracks hold the same key at once.
std::vector<std::uint8_t> demoPieceSmf();

// The stops demo.mid is played with, as a `sntool render` script: every stop drawn at the start,
// as the player's refstops=100 draws them in scripts/demo.sh. make-organ writes it as
// kDemoStopScriptName beside demo.mid.
std::string demoStopScript(const DemoOrganPlan& plan);
inline constexpr const char* kDemoStopScriptName = "demo-stops.txt";

}  // namespace sonnarius::demo
