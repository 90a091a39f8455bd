/*
 * Builds a whole RIFF/WAVE file in memory and writes it out in one go. Each chunk's content is
 * gathered in its own string first, so that its size is known when chunk() writes the header
 * before it. The samples come from patternSample, so a reader's result can be checked against
 * patternSample or patternValue without keeping a copy of the data.
 */
#include "tests/support/common/pcm24_wav.h"

#include <fstream>
#include <string>

namespace sonnarius::fixtures {
namespace {

// Lowest byte first, as RIFF wants it: 0x01020304 becomes 04 03 02 01.
void put32(std::string& s, std::uint32_t v) {
    for (int i = 0; i < 4; ++i) s.push_back(static_cast<char>((v >> (8 * i)) & 0xFF));
}
void put16(std::string& s, std::uint16_t v) {
    s.push_back(static_cast<char>(v & 0xFF));
    s.push_back(static_cast<char>(v >> 8));
}
void chunk(std::string& out, const char* id, const std::string& body) {
    out.append(id, 4);
    put32(out, static_cast<std::uint32_t>(body.size()));
    out += body;
    // RIFF chunks start at even offsets, and the pad byte is not counted in the size: a body of 3
    // bytes says 3 and takes 4.
    if (body.size() & 1) out.push_back('\0');
}

}  // namespace

std::int32_t patternSample(std::uint64_t frame, std::uint32_t channel, std::uint32_t seed) {
    // The remainder plus 1 lies in 1 to 4000000, never zero and within 24 signed bits. With seed
    // 0, frame 0 gives 1 and -2, frame 1 gives 3 and -4; the values repeat after 2000000 frames.
    const std::uint64_t v = (frame * 2 + channel + seed) % 4000000 + 1;
    return static_cast<std::int32_t>(channel ? -static_cast<std::int64_t>(v) : static_cast<std::int64_t>(v));
}

float patternValue(std::uint64_t frame, std::uint32_t channel, std::uint32_t seed) {
    // Divides by 2^23, the full scale of 24 bits; float holds each of these values exactly.
    return static_cast<float>(patternSample(frame, channel, seed)) * (1.0f / 8388608.0f);
}

void writePcm24Wav(const std::filesystem::path& file, const WavSpec& spec) {
    std::string fmt;
    put16(fmt, spec.formatTag);
    put16(fmt, spec.channels);
    put32(fmt, spec.rate);
    // Bits are rounded up to whole bytes: 2 channels of 24 bits make 6 bytes a frame, at 48000 Hz
    // 288000 bytes a second.
    const std::uint32_t blockAlign = spec.channels * ((spec.bits + 7u) / 8u);
    put32(fmt, spec.rate * blockAlign);
    put16(fmt, static_cast<std::uint16_t>(blockAlign));
    put16(fmt, spec.bits);
    std::string body = "WAVE";
    chunk(body, "fmt ", fmt);
    if (!spec.loops.empty() || spec.unityNote || spec.smplLoopCountOverride) {
        std::string smpl;
        for (int i = 0; i < 3; ++i) put32(smpl, 0);  // manufacturer, product, sample period
        put32(smpl, spec.unityNote);
        put32(smpl, spec.pitchFraction);
        put32(smpl, 0);
        put32(smpl, 0);
        // The override changes only the count stated here; the loop entries below still follow
        // spec.loops.
        put32(smpl, spec.smplLoopCountOverride.value_or(static_cast<std::uint32_t>(spec.loops.size())));
        put32(smpl, 0);
        for (const WavLoop& l : spec.loops) {
            put32(smpl, 0);
            put32(smpl, l.type);
            put32(smpl, l.start);
            put32(smpl, l.end);
            put32(smpl, 0);
            put32(smpl, 0);
        }
        chunk(body, "smpl", smpl);
    }
    if (spec.cue) {
        std::string cue;
        put32(cue, 1);
        put32(cue, 0);
        put32(cue, 0);
        cue.append("data", 4);
        put32(cue, 0);
        put32(cue, 0);
        put32(cue, *spec.cue);
        chunk(body, "cue ", cue);
    }
    const unsigned bytesPerSample = (spec.bits + 7u) / 8u;
    std::string data;
    data.reserve(spec.frames * spec.channels * bytesPerSample);
    for (std::uint64_t f = 0; f < spec.frames; ++f)
        for (std::uint32_t c = 0; c < spec.channels; ++c) {
            const std::int32_t v = patternSample(f, c, spec.seed);
            for (unsigned b = 0; b < bytesPerSample; ++b) data.push_back(static_cast<char>((v >> (8 * b)) & 0xFF));
        }
    // Cuts the samples short or extends them with zero bytes; the chunk's size follows the new
    // length.
    if (spec.dataBytesOverride) data.resize(*spec.dataBytesOverride);
    chunk(body, "data", data);
    std::string out = "RIFF";
    put32(out, static_cast<std::uint32_t>(body.size()));
    out += body;
    std::ofstream(file, std::ios::binary).write(out.data(), static_cast<std::streamsize>(out.size()));
}

}  // namespace sonnarius::fixtures
