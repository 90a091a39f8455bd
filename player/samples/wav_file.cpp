/*
 * Turns WAV audio into interleaved float samples along two paths, both starting from
 * parseRiffWave. The whole-recording path takes a file or a memory image, shares one routine for
 * checks, metadata and allocation, and differs only in the callback that supplies the audio. The
 * range path accepts more sample formats, reads just the frames asked for and reports an unusable
 * file as 0 instead of an exception.
 */
#include "player/samples/wav_file.h"
#include "common/shown_name.h"

#include <algorithm>
#include <cstring>
#include <iostream>
#include <stdexcept>

#include "common/byte_order.h"
#include "common/pcm24.h"
#include "platform/random_access_file.h"
#include "player/base/memory_ran_out.h"
#include "player/samples/riff_wave.h"

namespace sonnarius::samples {

namespace {

// Read and converted in pieces: no copy of the whole audio sits beside its frames.
constexpr std::uint64_t kPieceBytes = 3 << 20;

// The recording's frames from its checked "data" chunk; `readAudio(offset, length, out)` gives
// the chunk's bytes. A file without "smpl" is said so before its markers are judged.
template <class ReadAudio>
WavRecording recordingOf(const RiffWaveInfo& info, const std::string& name, ReadAudio&& readAudio) {
    const std::uint64_t frames = checkRecordingFormat(info, name, kResidentWords);
    WavRecording out;
    out.rate = info.sampleRate;
    out.channels = info.channels;
    out.bits = 24;
    out.pitch = info.pitch;
    out.loops = info.loops;
    out.cue = info.cueFrame;
    // Counts single samples over all channels, not frames: 12 bytes of stereo audio are 2 frames
    // but 4 samples.
    const std::uint64_t samples = info.dataSize / 3;
    base::resizeOrRanOut(out.frames, samples, [&] { return "the frames of " + name; });
    readAudio(samples, out.frames.data());
    if (!info.hasSmpl) std::cerr << "Warning: no smpl chunk: " << name << '\n';
    checkRecordingMarkers(info, frames, name, kResidentWords);
    return out;
}

}  // namespace

WavRecording readWavV01(const std::filesystem::path& path) {
    const std::string name = shownName(path);
    platform::RandomAccessFile file;
    if (!file.open(path, platform::RandomAccessFile::Mode::buffered))
        throw std::runtime_error("cannot open: " + name + " (" + openFailureText(file) + ")");
    FileRiffBytes bytes(file, name);
    const RiffWaveInfo info = parseRiffWave(bytes, name, kResidentWords);
    return recordingOf(info, name, [&](std::uint64_t samples, float* frames) {
        std::vector<std::uint8_t> piece;
        // kPieceBytes is a multiple of 3, so a piece never splits a sample, though it may split a
        // frame, which is harmless as samples convert one by one. A full piece holds 1,048,576
        // samples, so 2,500,000 samples take two full pieces and one of 402,848.
        base::resizeOrRanOut(piece, std::min(kPieceBytes, samples * 3), [&] { return "the read buffer of " + name; });
        for (std::uint64_t done = 0; done < samples;) {
            const std::uint64_t n = std::min<std::uint64_t>(piece.size() / 3, samples - done);
            bytes.read(info.dataOffset + done * 3, n * 3, piece.data());
            pcm24ToFloats(piece.data(), n, frames + done);
            done += n;
        }
    });
}

WavRecording readWavV01Image(const std::vector<std::uint8_t>& image, const std::string& name) {
    MemoryRiffBytes bytes(image.data(), image.size());
    const RiffWaveInfo info = parseRiffWave(bytes, name, kResidentWords);
    // The audio is already in memory, so it is converted straight from the image without a piece
    // buffer.
    return recordingOf(info, name, [&](std::uint64_t samples, float* frames) {
        pcm24ToFloats(image.data() + info.dataOffset, samples, frames);
    });
}

std::uint64_t readWavRange(const std::filesystem::path& path, std::uint64_t firstFrame, std::uint64_t frameCount,
                           std::uint32_t& channels, std::uint32_t& sampleRate, std::vector<float>& out) {
    platform::RandomAccessFile file;
    if (!file.open(path, platform::RandomAccessFile::Mode::buffered)) return 0;
    RiffWaveInfo info;
    try {
        FileRiffBytes bytes(file, shownName(path));
        info = parseRiffWave(bytes, shownName(path), kResidentWords);
    } catch (const std::runtime_error&) {
        return 0;
    }
    // Set before the remaining checks, so a return of 0 from here on can still have changed
    // channels and sampleRate, while out is not touched until the audio has been read.
    channels = info.channels;
    sampleRate = info.sampleRate;
    // 0xFFFE marks the extensible header, whose real format is in the subformat; 1 is integer PCM
    // and 3 is IEEE float.
    const std::uint16_t format = info.formatTag == 0xFFFE ? info.subFormat : info.formatTag;
    const std::uint16_t blockAlign = info.blockAlign, bits = info.bitsPerSample;
    if (!info.hasData || channels == 0 || blockAlign == 0 || (format != 1 && format != 3)) return 0;
    const std::uint64_t available = info.dataSize / blockAlign;
    // Also keeps the subtraction below from wrapping. With 1000 frames available, a request for
    // 256 from frame 900 gives 100.
    if (firstFrame >= available) return 0;
    const std::uint32_t width = bits / 8;
    const bool isFloat = format == 3;
    if (isFloat ? bits != 32 : (bits != 16 && bits != 24 && bits != 32)) return 0;
    // A frame narrower than its samples would read past the buffer.
    if (static_cast<std::uint64_t>(width) * channels > blockAlign) return 0;
    const std::uint64_t frames = std::min(available - firstFrame, frameCount);
    const std::uint64_t start = info.dataOffset + firstFrame * blockAlign;
    const std::uint64_t length = frames * blockAlign;
    std::vector<std::uint8_t> raw(length);
    if (length > 0 && !file.readAt(start, raw.data(), length)) return 0;
    out.resize(frames * channels);
    for (std::uint64_t f = 0; f < frames; ++f) {
        for (std::uint32_t c = 0; c < channels; ++c) {
            // Frames are stepped by blockAlign, not by the samples' own size, so padding is
            // skipped: with 24-bit stereo in 8-byte frames, frame 1 has its samples at bytes 8 and
            // 11.
            const std::uint8_t* p = raw.data() + f * blockAlign + c * width;
            float v = 0;
            if (isFloat) {
                std::memcpy(&v, p, 4);
            } else if (bits == 16) {
                v = static_cast<float>(static_cast<std::int16_t>(loadLe16(p))) * (1.0f / 32768.0f);
            } else if (bits == 24) {
                v = pcm24Sample(p);
            } else {
                // The lowest value gives exactly -1; the highest lies so close to 1 that it rounds
                // to 1.0f.
                v = static_cast<float>(static_cast<double>(static_cast<std::int32_t>(loadLe32(p))) / 2147483648.0);
            }
            out[f * channels + c] = v;
        }
    }
    return frames;
}

}  // namespace sonnarius::samples
