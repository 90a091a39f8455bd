/*
 * Encodes a recording as one string of WAV bytes, appended front to back. Because the outer header
 * comes before everything it measures, the sizes of all chunks are worked out first from the
 * sample and loop counts, and the chunks are then written through little-endian helpers. A field
 * added to a chunk therefore has to be added to the size sums too, or readers will look for the
 * next chunk in the wrong place.
 */
#include "tools/demo/wav_writer.h"

#include <algorithm>
#include <cmath>

namespace sonnarius::demo {

namespace {
// Low byte first whatever the machine's own order: 0x1234 goes out as 34 12. Bits above the
// sixteenth are dropped.
void put16(std::string& out, std::uint32_t v) {
    out.push_back(static_cast<char>(v & 0xFF));
    out.push_back(static_cast<char>((v >> 8) & 0xFF));
}
void put32(std::string& out, std::uint32_t v) {
    put16(out, v & 0xFFFF);
    put16(out, v >> 16);
}
void putChunkHeader(std::string& out, const char* id, std::uint32_t size) {
    out.append(id, 4);
    put32(out, size);
}
}  // namespace

std::string encodeWav24(const WavRecording& r) {
    const std::uint32_t blockAlign = r.channels * 3u;
    const std::uint32_t dataSize = static_cast<std::uint32_t>(r.samples.size() * 3);
    // Nine 32-bit fields, then six for each loop: one loop gives 60 bytes.
    const std::uint32_t smplSize = 36 + 24 * static_cast<std::uint32_t>(r.loops.size());
    const std::uint32_t cueSize = r.hasCue ? 28 : 0;
    // An odd data chunk is followed by a pad byte, which counts here but not in the chunk's own
    // size.
    const std::uint32_t riffSize =
        4 + (8 + 16) + (8 + dataSize + dataSize % 2) + (8 + smplSize) + (r.hasCue ? 8 + cueSize : 0);

    std::string out;
    out.reserve(riffSize + 8);
    putChunkHeader(out, "RIFF", riffSize);
    out += "WAVE";

    putChunkHeader(out, "fmt ", 16);
    put16(out, 1);  // integer PCM
    put16(out, r.channels);
    put32(out, r.sampleRate);
    put32(out, r.sampleRate * blockAlign);
    put16(out, blockAlign);
    put16(out, 24);

    putChunkHeader(out, "data", dataSize);
    for (float sample : r.samples) {
        long v = std::lround(static_cast<double>(sample) * 8388608.0);
        v = std::clamp(v, -8388608L, 8388607L);
        // The conversion wraps modulo 2^32, so -1 becomes 0xFFFFFFFF and its low three bytes are
        // the 24-bit two's complement.
        std::uint32_t u = static_cast<std::uint32_t>(v);
        out.push_back(static_cast<char>(u & 0xFF));
        out.push_back(static_cast<char>((u >> 8) & 0xFF));
        out.push_back(static_cast<char>((u >> 16) & 0xFF));
    }
    if (dataSize % 2 != 0) out.push_back('\0');

    // Unity note and fraction of a semitone (in 1/2^32) give the recorded pitch.
    double unity = std::floor(r.pitch);
    // Pitch 60.5 gives note 60 and fraction 2147483648.
    double fraction = std::min((r.pitch - unity) * 4294967296.0, 4294967295.0);
    putChunkHeader(out, "smpl", smplSize);
    put32(out, 0);                                                            // manufacturer
    put32(out, 0);                                                            // product
    put32(out, static_cast<std::uint32_t>(std::lround(1e9 / r.sampleRate)));  // ns per sample
    put32(out, static_cast<std::uint32_t>(unity));
    put32(out, static_cast<std::uint32_t>(fraction));
    put32(out, 0);  // SMPTE format
    put32(out, 0);  // SMPTE offset
    put32(out, static_cast<std::uint32_t>(r.loops.size()));
    put32(out, 0);  // sampler data
    for (std::size_t i = 0; i < r.loops.size(); ++i) {
        put32(out, static_cast<std::uint32_t>(i));  // cue id
        put32(out, 0);                              // forward loop
        put32(out, r.loops[i].first);
        put32(out, r.loops[i].second);
        put32(out, 0);  // fraction
        put32(out, 0);  // play count: endless
    }

    if (r.hasCue) {
        putChunkHeader(out, "cue ", cueSize);
        put32(out, 1);  // one cue point
        put32(out, 1);  // its id
        put32(out, r.cueFrame);
        out += "data";
        put32(out, 0);  // chunk start
        put32(out, 0);  // block start
        put32(out, r.cueFrame);
    }
    return out;
}

}  // namespace sonnarius::demo
