/*
 * Seeds the generator bank and turns raw 32-bit draws into integers below a bound and doubles in
 * the unit interval.
 */
#include "player/engine/voice/voice_rng.h"

#include <cmath>

namespace sonnarius::engine::voice {

VoiceRngBank seedVoiceRngs() {
    VoiceRngBank bank;
    for (std::uint32_t i = 0; i < bank.players.size(); ++i) {
        bank.players[i] = VoiceRng(i * 100003u + 2221u);
        // Drawing the loop seed from a copy leaves players[i] in its freshly seeded state.
        VoiceRng copy = bank.players[i];
        bank.loops[i] = VoiceRng(copy());
    }
    return bank;
}

std::uint32_t uniformBelow(VoiceRng& rng, std::uint32_t k) {
    std::uint64_t m = std::uint64_t{rng()} * k;
    auto low = static_cast<std::uint32_t>(m);
    if (low < k) {
        // This is 2^32 mod k, 6 for k = 10. Rejecting low words below it leaves every result
        // equally many draws.
        const std::uint32_t threshold = static_cast<std::uint32_t>(-k) % k;
        while (low < threshold) {
            m = std::uint64_t{rng()} * k;
            low = static_cast<std::uint32_t>(m);
        }
    }
    return static_cast<std::uint32_t>(m >> 32);
}

double uniformUnit(VoiceRng& rng) {
    const double low = rng();
    const double high = rng();
    const double value = (low + high * 4294967296.0) / 18446744073709551616.0;
    // Rounding can reach 1.0 for the largest pair; the interval stays half open.
    return value < 1.0 ? value : std::nextafter(1.0, 0.0);
}

}  // namespace sonnarius::engine::voice
