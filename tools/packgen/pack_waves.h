#pragma once
#include <cstdint>
#include <vector>

#include "launcher/pack/data_pack.h"
#include "launcher/pack/pack_rate.h"

// The pack's two waveforms, by additive synthesis at 48 kHz. Deterministic: the same arguments
// give the same samples on every machine that has IEEE doubles.
namespace sonnarius::packgen {

// The frame rate of both waveforms and of the organ made from them.
inline constexpr double kPackRate = pack::kPackRateHz;

// A steady organ-like tone (a principal's harmonic series with slightly detuned partials, a
// slow swell of the wind and a little wind noise) whose every partial completes whole cycles in
// the waveform's length, so that it loops seamlessly from its end to its start: the container's
// main entries are excerpts that start anywhere and wrap.
pack::PackWave synthesiseMainWave(double seconds);

// Release recordings one after another, each starting at full level on a 480-frame block
// boundary after near-silence and dying away (upper partials first) over `lengths` seconds, so
// that the release segmentation finds exactly one recording per length.
pack::PackWave synthesiseReleaseWave(const std::vector<double>& lengths);

// The lengths of the pack's release recordings, in seconds.
std::vector<double> defaultReleaseLengths();

// A small deterministic generator (xorshift64*) for noise and the generator's choices.
class PackRandom {
public:
    explicit PackRandom(std::uint64_t seed) : state_(seed ? seed : 0x9E3779B97F4A7C15ull) {}
    std::uint64_t next() {
        state_ ^= state_ >> 12;
        state_ ^= state_ << 25;
        state_ ^= state_ >> 27;
        return state_ * 0x2545F4914F6CDD1Dull;
    }
    // Uniform in [0, 1).
    double unit() { return static_cast<double>(next() >> 11) * (1.0 / 9007199254740992.0); }
    // Uniform in [0, n).
    std::uint64_t below(std::uint64_t n) { return n ? next() % n : 0; }

private:
    std::uint64_t state_;
};

}  // namespace sonnarius::packgen
