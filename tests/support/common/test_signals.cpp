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
                l = static_cast<std::int32_t>(static_cast<std::int64_t>(i) * 37 % (kMax24 + 1)) - 4000000;
                r = 1000 - static_cast<std::int32_t>(i % 100000) * 11;
                break;
            case SignalKind::FullScaleJumps:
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
                const double f = 220.0 * (1.0 + 0.0005 * std::sin(2 * M_PI * 5.5 * t)) * (1.0 + (seed % 12) / 12.0);
                const double attack = std::min(1.0, t / 0.08);
                double v = 0;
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
        storeLe24(out.data() + 6 * i, signal.left[i]);
        storeLe24(out.data() + 6 * i + 3, signal.right[i]);
    }
    return out;
}

void referenceCtrXor(const std::uint8_t key[32], const std::uint8_t nonce[12], std::uint64_t offset,
                     const std::uint8_t* source, std::uint8_t* destination, std::size_t length) {
    if (length == 0) return;
    const auto counter = static_cast<std::uint32_t>(offset / 16 + 2);
    std::uint8_t iv[16];
    for (int i = 0; i < 12; ++i) iv[i] = nonce[i];
    iv[12] = static_cast<std::uint8_t>(counter >> 24);
    iv[13] = static_cast<std::uint8_t>(counter >> 16);
    iv[14] = static_cast<std::uint8_t>(counter >> 8);
    iv[15] = static_cast<std::uint8_t>(counter);
    EVP_CIPHER_CTX* ctx = EVP_CIPHER_CTX_new();
    if (ctx == nullptr || EVP_EncryptInit_ex(ctx, EVP_aes_256_ctr(), nullptr, key, iv) != 1) {
        EVP_CIPHER_CTX_free(ctx);
        throw std::runtime_error("reference CTR setup failed");
    }
    // Skip to the byte inside the first counter block.
    std::uint8_t skip[16] = {};
    int n = 0;
    const int lead = static_cast<int>(offset % 16);
    bool ok = lead == 0 || EVP_EncryptUpdate(ctx, skip, &n, skip, lead) == 1;
    // Only the last 4 bytes of the counter block step; OpenSSL steps all 16, which agrees below 2^32 blocks.
    ok = ok && EVP_EncryptUpdate(ctx, destination, &n, source, static_cast<int>(length)) == 1;
    EVP_CIPHER_CTX_free(ctx);
    if (!ok) throw std::runtime_error("reference CTR failed");
}

}  // namespace sonnarius::fixtures
