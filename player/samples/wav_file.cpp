#include "player/samples/wav_file.h"
#include "common/shown_name.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fstream>
#include <iostream>
#include <iterator>
#include <stdexcept>

#include "common/byte_order.h"
#include "common/pcm24.h"
#include "platform/system_error.h"
#include "player/samples/riff_layout.h"
#include "player/samples/riff_wave.h"
#include "player/samples/wave_format_text.h"

namespace sonnarius::samples {

namespace {

[[noreturn]] void fail(const char* text) { throw std::runtime_error(text); }

}  // namespace

WavRecording readWavV01(const std::filesystem::path& path) {
    errno = 0;
    std::ifstream in(path, std::ios::binary);
    if (!in) {
        const int error = errno;
        throw std::runtime_error("cannot open: " + shownName(path) + " (" +
                                 (error != 0 ? platform::systemErrorText(error) : std::string("unreadable")) + ")");
    }
    const std::vector<std::uint8_t> file((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    return readWavV01Image(file, shownName(path));
}

WavRecording readWavV01Image(const std::vector<std::uint8_t>& file, const std::string& name) {
    const std::uint64_t size = file.size();
    const std::uint8_t* bytes = file.data();
    if (size < kRiffHeadBytes || !isRiffWaveHead(bytes)) fail("not RIFF/WAVE");
    if (size < 20) throw std::runtime_error("v0.1 requires PCM24 WAV (1-8 channels): " + name + " holds no chunk");

    WavRecording out;
    std::uint16_t formatTag = 0, channels = 0, bits = 0;
    std::uint32_t rate = 0;
    std::uint64_t dataOffset = 0, dataSize = 0;
    bool dataSeen = false, smplSeen = false;
    std::uint64_t offset = kRiffHeadBytes;
    while (size - offset >= kChunkHeaderBytes) {
        const std::uint64_t s = chunkBodySize(bytes + offset);
        const std::uint64_t body = offset + kChunkHeaderBytes;
        if (s > size - body) fail("bad RIFF chunk length");
        const std::uint8_t* id = bytes + offset;
        const std::uint8_t* p = bytes + body;
        if (chunkIdIs(id, "fmt ")) {
            if (s < kFmtBytes) fail("bad fmt");
            const WaveFormat format = readWaveFormat(p);
            formatTag = format.formatTag;
            channels = format.channels;
            rate = format.sampleRate;
            bits = format.bitsPerSample;
        } else if (chunkIdIs(id, "data")) {
            dataOffset = body;
            dataSize = s;
            dataSeen = true;
        } else if (chunkIdIs(id, "smpl")) {
            if (s < kSmplBytes) fail("bad smpl");
            const SmplFields smpl = readSmplFields(p);
            out.pitch = smplPitch(smpl.unityNote, smpl.pitchFraction);
            if (smpl.loopCount > (s - kSmplBytes) / kSmplLoopBytes) fail("bad smpl loops");
            smplSeen = true;
            for (std::uint32_t i = 0; i < smpl.loopCount; ++i) {
                const SmplLoopRecord loop = readSmplLoop(p + kSmplBytes + kSmplLoopBytes * i);
                if (loop.type != 0) fail("only forward loops supported in v0.1");
                out.loops.push_back({loop.start, loop.end});
            }
        } else if (chunkIdIs(id, "cue ")) {
            if (s >= 4) {
                const std::uint32_t count = loadLe32(p);
                if (count != 0 && s >= 28) out.cue = loadLe32(p + 24);
            }
        }
        const std::uint64_t next = nextChunkOffset(body, s);
        if (next > size) break;
        offset = next;
    }

    if (formatTag != 1 || bits != 24 || channels < 1 || channels > 8 || rate < 8000 || !dataSeen || dataSize == 0) {
        // The reader's text, then the file and what it holds instead.
        std::string found = !dataSeen                                 ? "no data chunk"
                            : dataSize == 0                           ? "an empty data chunk"
                            : channels == 0 && rate == 0 && bits == 0 ? "no fmt chunk"
                                                                      : waveFormatText(formatTag, bits, channels, rate);
        throw std::runtime_error("v0.1 requires PCM24 WAV (1-8 channels): " + name + " holds " + found);
    }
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
    std::uint8_t riff[kRiffHeadBytes];
    if (!in.read(reinterpret_cast<char*>(riff), kRiffHeadBytes) || !isRiffWaveHead(riff)) return 0;
    channels = 0;
    sampleRate = 0;
    std::uint16_t format = 0, blockAlign = 0, bits = 0;
    std::uint64_t offset = kRiffHeadBytes;
    for (;;) {
        std::uint8_t header[kChunkHeaderBytes];
        in.seekg(static_cast<std::streamoff>(offset));
        if (!in.read(reinterpret_cast<char*>(header), kChunkHeaderBytes)) return 0;
        const std::uint64_t s = chunkBodySize(header);
        const std::uint64_t body = offset + kChunkHeaderBytes;
        if (chunkIdIs(header, "fmt ") && s >= kFmtBytes) {
            std::uint8_t f[26] = {};
            const std::size_t want = s > 25 ? 26 : 16;
            if (!in.read(reinterpret_cast<char*>(f), static_cast<std::streamsize>(want))) return 0;
            const WaveFormat fields = readWaveFormat(f);
            format = fields.formatTag;
            channels = fields.channels;
            sampleRate = fields.sampleRate;
            blockAlign = fields.blockAlign;
            bits = fields.bitsPerSample;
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
        offset = nextChunkOffset(body, s);
    }
}

}  // namespace sonnarius::samples
