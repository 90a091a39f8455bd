#include "player/engine/living/noise_wave.h"

#include <array>
#include <cstring>
#include <fstream>
#include <stdexcept>

namespace sonnarius::engine::living {
namespace {

[[noreturn]] void failWave(const std::string& message) { throw std::runtime_error(message); }

std::uint32_t le32(const std::uint8_t* p) {
    return std::uint32_t{p[0]} | std::uint32_t{p[1]} << 8 | std::uint32_t{p[2]} << 16 | std::uint32_t{p[3]} << 24;
}
std::uint16_t le16(const std::uint8_t* p) { return static_cast<std::uint16_t>(p[0] | p[1] << 8); }

}  // namespace

NoiseWaveHeader readNoiseWave(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) failWave("cannot open noise sample: " + path.string());
    in.seekg(0, std::ios::end);
    const auto fileSize = static_cast<std::uint64_t>(in.tellg());
    in.seekg(0);
    std::array<std::uint8_t, 12> riff{};
    if (fileSize < 12 || !in.read(reinterpret_cast<char*>(riff.data()), 12)) failWave("truncated noise WAV/WAX");
    if (std::memcmp(riff.data(), "RIFF", 4) != 0 || std::memcmp(riff.data() + 8, "WAVE", 4) != 0) {
        failWave("not a RIFF/WAVE noise sample: " + path.string());
    }
    NoiseWaveHeader h;
    std::uint64_t position = 12;
    while (position < fileSize) {
        std::array<std::uint8_t, 8> chunk{};
        if (fileSize - position < 8) failWave("truncated RIFF chunk header");
        in.seekg(static_cast<std::streamoff>(position));
        if (!in || !in.read(reinterpret_cast<char*>(chunk.data()), 8)) failWave("truncated RIFF chunk header");
        const std::uint64_t size = le32(chunk.data() + 4);
        const std::uint64_t body = position + 8;
        if (std::memcmp(chunk.data(), "fmt ", 4) == 0) {
            if (size < 16) failWave("short noise fmt chunk");
            std::array<std::uint8_t, 16> f{};
            if (!in.read(reinterpret_cast<char*>(f.data()), 16)) failWave("truncated noise WAV/WAX");
            h.formatTag = le16(f.data());
            h.channels = le16(f.data() + 2);
            h.sampleRate = le32(f.data() + 4);
            h.bitsPerSample = le16(f.data() + 14);
        } else if (std::memcmp(chunk.data(), "data", 4) == 0) {
            if (h.dataFound) failWave("multiple noise data chunks");
            h.dataFound = true;
            h.dataOffset = body;
            h.dataSize = size;
        } else if (std::memcmp(chunk.data(), "smpl", 4) == 0) {
            if (size < 36) failWave("short noise smpl chunk");
            std::array<std::uint8_t, 36> s{};
            if (!in.read(reinterpret_cast<char*>(s.data()), 36)) failWave("truncated noise WAV/WAX");
            const std::uint64_t count = le32(s.data() + 28);
            // In 64 bits: a count near 2^32 / 24 must not wrap into a small size.
            if (size - 36 < 24 * count) failWave("bad noise loop count");
            for (std::uint64_t i = 0; i < count; ++i) {
                std::array<std::uint8_t, 24> loop{};
                if (!in.read(reinterpret_cast<char*>(loop.data()), 24)) failWave("truncated noise WAV/WAX");
                if (le32(loop.data() + 4) == 0) h.loops.push_back({le32(loop.data() + 8), le32(loop.data() + 12)});
            }
        }
        const std::uint64_t next = body + size + (size & 1);
        if (next > fileSize + 1) failWave("invalid RIFF chunk bounds");
        position = next;
    }
    checkNoiseFormat(h);
    if (h.dataOffset + h.dataSize > fileSize) failWave("truncated noise WAV/WAX");
    return h;
}

void checkNoiseFormat(const NoiseWaveHeader& h) {
    const bool formatOk = h.dataFound && h.formatTag == 1 && h.bitsPerSample == 24 &&
                          (h.channels == 1 || h.channels == 2) && h.sampleRate >= 8000 && h.sampleRate <= 384000 &&
                          h.dataSize > 0 && h.dataSize % (std::uint64_t{h.channels} * 3) == 0;
    if (!formatOk) failWave("noise requires mono/stereo PCM24 WAV/WAX");
}

}  // namespace sonnarius::engine::living
