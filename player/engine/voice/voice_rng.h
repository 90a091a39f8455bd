#pragma once
#include <array>
#include <cstdint>
#include <random>

#include "player/organ/perspective_limit.h"

// The random generators of the perspective players. Every player copies the state of its
// perspective from a bank that is seeded once and never advanced, so the random choices of a note
// (loop choices, release limits) depend only on that note's own history: the same pipe struck
// twice plays the same way, however many other notes sound in between.
namespace sonnarius::engine::voice {

// The 32-bit Mersenne twister with the standard parameters, on 32-bit words (std::mt19937 gives the
// same outputs but keeps 64-bit words on this platform, twice the size per player).
using VoiceRng = std::mersenne_twister_engine<std::uint32_t, 32, 624, 397, 31, 0x9908b0dfu, 11, 0xffffffffu, 7,
                                              0x9d2c5680u, 15, 0xefc60000u, 18, 1812433253u>;

// One generator for the players of each perspective random index, and one for their loop readers.
struct VoiceRngBank {
    organ::PerPerspective<VoiceRng> players;
    organ::PerPerspective<VoiceRng> loops;
};

// players[i] = seeded with i × 100003 + 2221; loops[i] = seeded with the first output of a copy of
// players[i].
VoiceRngBank seedVoiceRngs();

// An integer uniform in [0, k) by multiply and reject on 32-bit outputs; k ≥ 1.
std::uint32_t uniformBelow(VoiceRng& rng, std::uint32_t k);
// A double uniform in [0, 1) from two 32-bit outputs (first the low word).
double uniformUnit(VoiceRng& rng);

}  // namespace sonnarius::engine::voice
