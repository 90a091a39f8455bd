#pragma once
#include <cstdint>
#include <string>
#include <vector>
#include "tools/writers/reference_ctr.h"

// Synthetic 24-bit stereo signals for codec tests and benchmarks (values sign-extended from bit 23).
namespace sonnarius::fixtures {

struct StereoSignal {
    std::vector<std::int32_t> left;
    std::vector<std::int32_t> right;
    std::size_t frames() const { return left.size(); }
};

enum class SignalKind { Silence, Ramp, FullScaleJumps, FullScaleSquare, WhiteNoise, OrganTone };

const char* signalName(SignalKind kind);

// Deterministic for a given seed.
StereoSignal makeSignal(SignalKind kind, std::size_t frames, std::uint32_t seed = 1);

// Interleaved PCM24 bytes of a signal (6 bytes per frame).
std::vector<std::uint8_t> toPcm24(const StereoSignal& signal);

// AES-256 counter mode computed with OpenSSL's own CTR cipher: the reference for our cipher paths.
using writers::referenceCtrXor;

}  // namespace sonnarius::fixtures
