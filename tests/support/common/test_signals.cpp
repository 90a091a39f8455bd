/*
 * Makes test signals sample by sample from a kind, a frame count and a seed, and packs them into
 * bytes. Each call seeds its own generator, so equal arguments repeat the same signal within a
 * build; only the noise and the organ tone depend on the seed.
 */
#include "tests/support/common/test_signals.h"

#include <openssl/evp.h>

#include <cmath>
#include <random>
#include <stdexcept>

#include "common/byte_order.h"

namespace sonnarius::fixtures {

const char* signalName(SignalKind kind) {
    switch (kind) {
        case SignalKind::Silence: return "silence";
        case SignalKind::Ramp: return "ramp";
        case SignalKind::FullScaleJumps: return "jumps";
        case SignalKind::FullScaleSquare: return "square";
        case SignalKind::WhiteNoise: return "noise";
        case SignalKind::OrganTone: return "organ";
    }
    return "?";
}

namespace {

constexpr std::int32_t kMax24 = 8388607;
constexpr std::int32_t kMin24 = -8388608;

// Clamps before rounding: the bounds are whole numbers, so a value within them cannot round past
// them.
std::int32_t clamp24(double v) {
    if (v > kMax24) return kMax24;
    if (v < kMin24) return kMin24;
    return static_cast<std::int32_t>(std::lround(v));
}

}  // namespace

StereoSignal makeSignal(SignalKind kind, std::size_t frames, std::uint32_t seed) {
    StereoSignal s;
    s.left.resize(frames);
    s.right.resize(frames);
    std::mt19937 rng(seed);
    std::uniform_int_distribution<std::int32_t> full(kMin24, kMax24);
    std::normal_distribution<double> hiss(0.0, 24.0);
    for (std::size_t i = 0; i < frames; ++i) {
        std::int32_t l = 0, r = 0;
        switch (kind) {
            case SignalKind::Silence: break;
            case SignalKind::Ramp:
                // Climbs 37 a frame from -4000000 and wraps at 8388608: frame 226720 gives
                // 8388640, so 32 after the wrap and -3999968 as the sample. The 64-bit product
                // keeps long signals from overflowing.
                l = static_cast<std::int32_t>(static_cast<std::int64_t>(i) * 37 % (kMax24 + 1)) - 4000000;
                r = 1000 - static_cast<std::int32_t>(i % 100000) * 11;
                break;
            case SignalKind::FullScaleJumps:
                // Periods of two and three frames bring all four pairings of the extremes within
                // six frames. A step between extremes is 16777215, more than a signed 24-bit
                // difference holds.
                l = (i % 2 == 0) ? kMax24 : kMin24;
                r = (i % 3 == 0) ? kMin24 : kMax24;
                break;
            case SignalKind::FullScaleSquare:
                l = ((i / 100) % 2 == 0) ? kMax24 : kMin24;
                r = ((i / 37) % 2 == 0) ? kMin24 : kMax24;
                break;
            case SignalKind::WhiteNoise:
                l = full(rng);
                r = full(rng);
                break;
            case SignalKind::OrganTone: {
                // A flue pipe: a few harmonics of a tone with slow wind wobble, an attack and recording hiss.
                const double t = static_cast<double>(i) / 48000.0;
                // The seed also picks the pitch, in twelfths of 220 Hz: seed 1 gives about 238.3
                // Hz before the wobble, and seeds 0 and 12 share a pitch but not their hiss.
                const double f = 220.0 * (1.0 + 0.0005 * std::sin(2 * M_PI * 5.5 * t)) * (1.0 + (seed % 12) / 12.0);
                const double attack = std::min(1.0, t / 0.08);
                double v = 0;
                // The weights 1/h² add up to about 1.53, so the left peak stays near 3.8 million,
                // well inside 24 bits.
                for (int h = 1; h <= 8; ++h) v += std::sin(2 * M_PI * f * h * t + h) / (h * h);
                const double amp = 2500000.0 * attack;
                l = clamp24(amp * v + hiss(rng));
                r = clamp24(amp * 0.8 * v + amp * 0.1 * std::sin(2 * M_PI * f * 3.01 * t) + hiss(rng));
                break;
            }
        }
        s.left[i] = l;
        s.right[i] = r;
    }
    return s;
}

std::vector<std::uint8_t> toPcm24(const StereoSignal& signal) {
    std::vector<std::uint8_t> out(signal.frames() * 6);
    for (std::size_t i = 0; i < signal.frames(); ++i) {
        // Frame 2 has its left sample at byte 12 and its right at 15.
        storeLe24(out.data() + 6 * i, signal.left[i]);
        storeLe24(out.data() + 6 * i + 3, signal.right[i]);
    }
    return out;
}

}  // namespace sonnarius::fixtures
