#include "player/samples/wav_file.h"

#include <algorithm>
#include <cstring>
#include <fstream>
#include <iostream>
#include <iterator>
#include <stdexcept>

#include "common/byte_order.h"
#include "common/pcm24.h"
#include "player/samples/riff_wave.h"

namespace sonnarius::samples {

namespace {

bool chunkIdIs(const std::uint8_t* p, const char* id) { return std::memcmp(p, id, 4) == 0; }

[[noreturn]] void fail(const char* text) { throw std::runtime_error(text); }

}  // namespace

WavRecording readWavV01(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) throw std::runtime_error("cannot open: " + path.string());
    const std::vector<std::uint8_t> file((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    return readWavV01Image(file, path.string());
}

WavRecording readWavV01Image(const std::vector<std::uint8_t>& file, const std::string& name) {
    const std::uint64_t size = file.size();
    const std::uint8_t* bytes = file.data();
    if (size <= 11 || !chunkIdIs(bytes, "RIFF") || !chunkIdIs(bytes + 8, "WAVE")) fail("not RIFF/WAVE");
    if (size < 20) fail("v0.1 requires PCM24 WAV (1-8 channels)");

    WavRecording out;
    std::uint16_t formatTag = 0, channels = 0, bits = 0;
    std::uint32_t rate = 0;
    std::uint64_t dataOffset = 0, dataSize = 0;
    bool dataSeen = false, smplSeen = false;
    std::uint64_t offset = 12;
    while (size - offset >= 8) {
        const std::uint64_t s = loadLe32(bytes + offset + 4);
        const std::uint64_t body = offset + 8;
        if (s > size - body) fail("bad RIFF chunk length");
        const std::uint8_t* id = bytes + offset;
        const std::uint8_t* p = bytes + body;
        if (chunkIdIs(id, "fmt ")) {
            if (s < 16) fail("bad fmt");
            formatTag = loadLe16(p);
            channels = loadLe16(p + 2);
            rate = loadLe32(p + 4);
            bits = loadLe16(p + 14);
        } else if (chunkIdIs(id, "data")) {
            dataOffset = body;
            dataSize = s;
            dataSeen = true;
        } else if (chunkIdIs(id, "smpl")) {
            if (s < 36) fail("bad smpl");
            out.pitch = smplPitch(loadLe32(p + 12), loadLe32(p + 16));
            const std::uint32_t count = loadLe32(p + 28);
            if (count > (s - 36) / 24) fail("bad smpl loops");
            smplSeen = true;
            for (std::uint32_t i = 0; i < count; ++i) {
                const std::uint8_t* loop = p + 36 + 24ull * i;
                if (loadLe32(loop + 4) != 0) fail("only forward loops supported in v0.1");
                out.loops.push_back({loadLe32(loop + 8), loadLe32(loop + 12)});
            }
        } else if (chunkIdIs(id, "cue ")) {
            if (s >= 4) {
                const std::uint32_t count = loadLe32(p);
                if (count != 0 && s >= 28) out.cue = loadLe32(p + 24);
            }
        }
        const std::uint64_t next = body + s + (s & 1);
        if (next > size) break;
        offset = next;
    }

    if (formatTag != 1 || bits != 24 || channels < 1 || channels > 8 || rate < 8000 || !dataSeen || dataSize == 0)
        fail("v0.1 requires PCM24 WAV (1-8 channels)");
    const std::uint64_t frameBytes = 3ull * channels;
    if (dataSize % frameBytes != 0) fail("nonintegral frames");

    out.rate = rate;
    out.channels = channels;
    out.bits = 24;
    const std::uint64_t samples = dataSize / 3;
    out.frames.resize(samples);
    pcm24ToFloats(bytes + dataOffset, samples, out.frames.data());

    if (!smplSeen) std::cerr << "Warning: no smpl chunk: " << name << '\n';

    const std::uint64_t frames = dataSize / frameBytes;
    for (const SampleLoop& loop : out.loops)
        if (!(loop.start < loop.end && loop.end < frames)) fail("invalid loop markers");
    if (out.cue >= frames) fail("invalid cue marker");
    return out;
}

std::uint64_t readWavRange(const std::filesystem::path& path, std::uint64_t firstFrame, std::uint64_t frameCount,
                           std::uint32_t& channels, std::uint32_t& sampleRate, std::vector<float>& out) {
    std::ifstream in(path, std::ios::binary);
    if (!in) return 0;
    std::error_code ec;
    const std::uint64_t fileSize = std::filesystem::file_size(path, ec);
    if (ec) return 0;
    std::uint8_t riff[12];
    if (!in.read(reinterpret_cast<char*>(riff), 12) || !chunkIdIs(riff, "RIFF") || !chunkIdIs(riff + 8, "WAVE"))
        return 0;
    channels = 0;
    sampleRate = 0;
    std::uint16_t format = 0, blockAlign = 0, bits = 0;
    std::uint64_t offset = 12;
    for (;;) {
        std::uint8_t header[8];
        in.seekg(static_cast<std::streamoff>(offset));
        if (!in.read(reinterpret_cast<char*>(header), 8)) return 0;
        const std::uint64_t s = loadLe32(header + 4);
        const std::uint64_t body = offset + 8;
        if (chunkIdIs(header, "fmt ") && s >= 16) {
            std::uint8_t f[26] = {};
            const std::size_t want = s > 25 ? 26 : 16;
            if (!in.read(reinterpret_cast<char*>(f), static_cast<std::streamsize>(want))) return 0;
            format = loadLe16(f);
            channels = loadLe16(f + 2);
            sampleRate = loadLe32(f + 4);
            blockAlign = loadLe16(f + 12);
            bits = loadLe16(f + 14);
            if (format == 0xFFFE && s > 25) format = loadLe16(f + 24);
        } else if (chunkIdIs(header, "data")) {
            if (channels == 0 || blockAlign == 0 || (format != 1 && format != 3)) return 0;
            const std::uint64_t available = s / blockAlign;
            if (firstFrame >= available) return 0;
            const std::uint32_t width = bits / 8;
            const bool isFloat = format == 3;
            if (isFloat ? bits != 32 : (bits != 16 && bits != 24 && bits != 32)) return 0;
            // A frame narrower than its samples would read past the buffer.
            if (static_cast<std::uint64_t>(width) * channels > blockAlign) return 0;
            const std::uint64_t frames = std::min(available - firstFrame, frameCount);
            const std::uint64_t start = body + firstFrame * blockAlign;
            const std::uint64_t length = frames * blockAlign;
            // The chunk's size is not trusted: nothing is allocated for bytes the file lacks.
            if (start > fileSize || length > fileSize - start) return 0;
            std::vector<std::uint8_t> raw(length);
            in.seekg(static_cast<std::streamoff>(start));
            if (length > 0 && !in.read(reinterpret_cast<char*>(raw.data()), static_cast<std::streamsize>(length)))
                return 0;
            out.resize(frames * channels);
            for (std::uint64_t f = 0; f < frames; ++f) {
                for (std::uint32_t c = 0; c < channels; ++c) {
                    const std::uint8_t* p = raw.data() + f * blockAlign + c * width;
                    float v = 0;
                    if (isFloat) {
                        std::memcpy(&v, p, 4);
                    } else if (bits == 16) {
                        v = static_cast<float>(static_cast<std::int16_t>(loadLe16(p))) * (1.0f / 32768.0f);
                    } else if (bits == 24) {
                        v = pcm24Sample(p);
                    } else {
                        v = static_cast<float>(static_cast<double>(static_cast<std::int32_t>(loadLe32(p))) /
                                               2147483648.0);
                    }
                    out[f * channels + c] = v;
                }
            }
            return frames;
        }
        offset = body + s + (s & 1);
    }
}

}  // namespace sonnarius::samples
