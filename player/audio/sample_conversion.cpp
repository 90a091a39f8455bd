/*
 * Turns float samples into the bytes a device takes and measures clipping and peak. One path
 * converts a single driver channel chosen by sample type, the other an interleaved stereo block
 * chosen by format index. Both scale a limited value to a symmetric integer range and store it low
 * byte first, whatever the host's byte order or the buffer's alignment. Float output is copied in
 * the host's own form.
 */
#include "player/audio/sample_conversion.h"

#include <algorithm>
#include <cmath>
#include <cstring>

namespace sonnarius::audio {

namespace {

// NaN is tested first because clamp would let it through, and rounding it to an integer has no
// defined result. Infinities become ±1.
float limited(float x) { return std::isnan(x) ? 0.0f : std::clamp(x, -1.0f, 1.0f); }

void put16(std::uint8_t* out, std::int32_t v) {
    out[0] = static_cast<std::uint8_t>(v & 0xFF);
    out[1] = static_cast<std::uint8_t>((v >> 8) & 0xFF);
}
// The top byte is dropped, which loses nothing for values within ±8388607; −1 becomes FF FF FF.
void put24(std::uint8_t* out, std::int32_t v) {
    out[0] = static_cast<std::uint8_t>(v & 0xFF);
    out[1] = static_cast<std::uint8_t>((v >> 8) & 0xFF);
    out[2] = static_cast<std::uint8_t>((v >> 16) & 0xFF);
}
void put32(std::uint8_t* out, std::int32_t v) {
    const auto u = static_cast<std::uint32_t>(v);
    out[0] = static_cast<std::uint8_t>(u & 0xFF);
    out[1] = static_cast<std::uint8_t>((u >> 8) & 0xFF);
    out[2] = static_cast<std::uint8_t>((u >> 16) & 0xFF);
    out[3] = static_cast<std::uint8_t>((u >> 24) & 0xFF);
}

}  // namespace

ClipStats measureSamples(const float* samples, std::size_t count) noexcept {
    ClipStats stats;
    for (std::size_t i = 0; i < count; ++i) {
        // NaN fails both comparisons, so it neither counts as clipped nor becomes the peak.
        const float magnitude = std::fabs(samples[i]);
        if (magnitude > 1.0f) ++stats.clipped;
        if (magnitude > stats.peak) stats.peak = magnitude;
    }
    return stats;
}

// Adds to `stats` without resetting it, so one ClipStats can gather several channels; the caller
// starts it at zero.
void convertDriverChannel(const float* source, std::size_t frames, std::int32_t type, bool muted, void* destination,
                          ClipStats& stats) noexcept {
    auto* out = static_cast<std::uint8_t*>(destination);
    for (std::size_t j = 0; j < frames; ++j) {
        float x = source[j];
        const float magnitude = std::fabs(x);
        if (magnitude > 1.0f) ++stats.clipped;
        if (magnitude > stats.peak) stats.peak = magnitude;
        if (muted) x = 0.0f;
        const float u = limited(x);
        switch (type) {
            // Halves round away from zero: 0.5 gives 16383.5 and so 16384. −1 gives −32767, so
            // −32768 does not occur.
            case 16: put16(out + j * 2, static_cast<std::int32_t>(std::lroundf(u * 32767.0f))); break;
            case 17: put24(out + j * 3, static_cast<std::int32_t>(std::lroundf(u * 8388607.0f))); break;
            case 18:
                // A float cannot hold 2147483647 and would round it to 2147483648, so a full-scale
                // sample would overflow 32 bits.
                put32(out + j * 4, static_cast<std::int32_t>(std::llround(static_cast<double>(u) * 2147483647.0)));
                break;
            default: std::memcpy(out + j * 4, &u, 4); break;
        }
    }
}

const char* outputFormatName(int formatIndex) {
    switch (formatIndex) {
        case kFormatFloat32: return "float32";
        case kFormatInt32_24: return "int32_24";
        case kFormatInt24: return "int24";
        default: return "int16";
    }
}

std::size_t outputFormatBytes(int formatIndex) {
    return formatIndex == kFormatInt16 ? 2 : formatIndex == kFormatInt24 ? 3 : 4;
}

void convertOutputSamples(const float* source, std::size_t frames, bool muted, int formatIndex,
                          void* destination) noexcept {
    const std::size_t count = 2 * frames;
    const std::size_t bytes = outputFormatBytes(formatIndex);
    auto* out = static_cast<std::uint8_t*>(destination);
    if (muted) {
        // Zero bytes are silence in all four formats, float included.
        std::memset(out, 0, count * bytes);
        return;
    }
    for (std::size_t i = 0; i < count; ++i) {
        const float x = source[i];
        const double u = static_cast<double>(limited(x));
        switch (formatIndex) {
            case kFormatFloat32: {
                // Only NaN is replaced here: a sample of 1.5 stays 1.5, while the integer forms
                // take the limited value.
                const float f = std::isnan(x) ? 0.0f : x;
                std::memcpy(out + i * 4, &f, 4);
                break;
            }
            // Scaled to the full 32 bits, not to 24: 1.0 becomes 2147483647.
            case kFormatInt32_24: put32(out + i * 4, static_cast<std::int32_t>(std::llround(u * 2147483647.0))); break;
            case kFormatInt24: put24(out + i * 3, static_cast<std::int32_t>(std::lround(u * 8388607.0))); break;
            default: put16(out + i * 2, static_cast<std::int32_t>(std::lround(u * 32767.0))); break;
        }
    }
}

}  // namespace sonnarius::audio
