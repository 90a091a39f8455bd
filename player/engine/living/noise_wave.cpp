#include "player/engine/living/noise_wave.h"
#include "common/shown_name.h"

#include <array>
#include <fstream>
#include <stdexcept>

#include "player/samples/riff_layout.h"

namespace sonnarius::engine::living {
namespace {

[[noreturn]] void failWave(const std::string& message) { throw std::runtime_error(message); }

}  // namespace

NoiseWaveHeader readNoiseWave(const std::filesystem::path& path) {
    using namespace samples;
    std::ifstream in(path, std::ios::binary);
    if (!in) failWave("cannot open noise sample: " + shownName(path));
    in.seekg(0, std::ios::end);
    const auto fileSize = static_cast<std::uint64_t>(in.tellg());
    in.seekg(0);
    std::array<std::uint8_t, kRiffHeadBytes> riff{};
    if (fileSize < kRiffHeadBytes || !in.read(reinterpret_cast<char*>(riff.data()), kRiffHeadBytes))
        failWave("truncated noise WAV/WAX");
    if (!isRiffWaveHead(riff.data())) failWave("not a RIFF/WAVE noise sample: " + shownName(path));
    NoiseWaveHeader h;
    std::uint64_t position = kRiffHeadBytes;
    while (position < fileSize) {
        std::array<std::uint8_t, kChunkHeaderBytes> chunk{};
        if (fileSize - position < kChunkHeaderBytes) failWave("truncated RIFF chunk header");
        in.seekg(static_cast<std::streamoff>(position));
        if (!in || !in.read(reinterpret_cast<char*>(chunk.data()), kChunkHeaderBytes))
            failWave("truncated RIFF chunk header");
        const std::uint64_t size = chunkBodySize(chunk.data());
        const std::uint64_t body = position + kChunkHeaderBytes;
        if (chunkIdIs(chunk.data(), "fmt ")) {
            if (size < kFmtBytes) failWave("short noise fmt chunk");
            std::array<std::uint8_t, kFmtBytes> f{};
            if (!in.read(reinterpret_cast<char*>(f.data()), kFmtBytes)) failWave("truncated noise WAV/WAX");
            const WaveFormat format = readWaveFormat(f.data());
            h.formatTag = format.formatTag;
            h.channels = format.channels;
            h.sampleRate = format.sampleRate;
            h.bitsPerSample = format.bitsPerSample;
        } else if (chunkIdIs(chunk.data(), "data")) {
            if (h.dataFound) failWave("multiple noise data chunks");
            h.dataFound = true;
            h.dataOffset = body;
            h.dataSize = size;
        } else if (chunkIdIs(chunk.data(), "smpl")) {
            if (size < kSmplBytes) failWave("short noise smpl chunk");
            std::array<std::uint8_t, kSmplBytes> s{};
            if (!in.read(reinterpret_cast<char*>(s.data()), kSmplBytes)) failWave("truncated noise WAV/WAX");
            const std::uint64_t count = readSmplFields(s.data()).loopCount;
            // In 64 bits: a count near 2^32 / 24 must not wrap into a small size.
            if (size - kSmplBytes < kSmplLoopBytes * count) failWave("bad noise loop count");
            for (std::uint64_t i = 0; i < count; ++i) {
                std::array<std::uint8_t, kSmplLoopBytes> loop{};
                if (!in.read(reinterpret_cast<char*>(loop.data()), kSmplLoopBytes)) failWave("truncated noise WAV/WAX");
                const SmplLoopRecord record = readSmplLoop(loop.data());
                if (record.type == 0) h.loops.push_back({record.start, record.end});
            }
        }
        const std::uint64_t next = nextChunkOffset(body, size);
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
