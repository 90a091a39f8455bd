/*
 * Builds the RIFF/WAVE bytes that surround one recording's audio and serialises them with its
 * frame and byte counts; the audio itself is never touched. The trailer chunks are written first,
 * because the RIFF size at the front of the header includes their length. Both parts go through
 * one helper for chunk headers.
 */
#include "tools/packgen/wave_metadata.h"

#include <cmath>
#include <stdexcept>

#include "common/byte_order.h"
#include "common/container_format.h"
#include "launcher/pack/pack_rate.h"

namespace sonnarius::packgen {

namespace {

constexpr std::uint32_t kSampleRateHz = pack::kPackRateHz;
constexpr std::uint16_t kChannels = 2;
constexpr std::uint16_t kBits = 24;
// 2 channels of 24 bits give 6 bytes a frame.
constexpr std::uint16_t kBlockAlign = kChannels * kBits / 8;

// The size counts only the payload, without these 8 bytes; callers must then write exactly that
// many.
void chunkHeader(ByteWriter& w, const char* id, std::uint32_t size) {
    w.bytes(id, 4);
    w.u32(size);
}

}  // namespace

std::vector<std::uint8_t> sampleMetadataBytes(const WaveDescription& wave) {
    SampleMetadata m;
    m.sourceKind = 1;
    m.frames = wave.frames;
    m.audioBytes = wave.frames * kBlockAlign;

    ByteWriter trailer(m.trailer);
    const std::uint32_t loops = wave.loop ? 1 : 0;
    // Nine 32-bit fields make 36 bytes and a loop adds six more, so 60 with a loop.
    chunkHeader(trailer, "smpl", 36 + 24 * loops);
    const double unity = std::floor(wave.pitch);
    trailer.u32(0);                                      // manufacturer
    trailer.u32(0);                                      // product
    trailer.u32(static_cast<std::uint32_t>(std::lround(1e9 / kSampleRateHz)));  // nanoseconds per sample
    trailer.u32(static_cast<std::uint32_t>(unity));
    // The fraction of a semitone scaled to 32 bits: pitch 60.5 stores note 60 and 2147483648.
    trailer.u32(static_cast<std::uint32_t>(std::min((wave.pitch - unity) * 4294967296.0, 4294967295.0)));
    trailer.u32(0);  // SMPTE format
    trailer.u32(0);  // SMPTE offset
    trailer.u32(loops);
    trailer.u32(0);  // sampler data
    if (wave.loop) {
        trailer.u32(0);  // cue point id
        trailer.u32(0);  // forward
        trailer.u32(wave.loop->first);
        trailer.u32(wave.loop->second);
        trailer.u32(0);  // fraction
        trailer.u32(0);  // endless
    }
    if (wave.cueFrame) {
        chunkHeader(trailer, "cue ", 28);
        trailer.u32(1);  // one cue point
        trailer.u32(1);  // its id
        trailer.u32(*wave.cueFrame);
        trailer.bytes("data", 4);
        trailer.u32(0);  // chunk start
        trailer.u32(0);  // block start
        trailer.u32(*wave.cueFrame);
    }

    // RIFF size: "WAVE", the format chunk, the data chunk (audio sizes are even: 6 bytes a frame)
    // and the trailer's chunks.
    const std::uint64_t riff = 4 + (8 + 16) + 8 + m.audioBytes + m.trailer.size();
    // Checked before the narrowing casts below; 48000 frames without loop or cue give 4 + 24 + 8 +
    // 288000 + 44 = 288080.
    if (riff > 0xFFFFFFFFu) throw std::length_error("a sample of " + std::to_string(wave.frames) + " frames");
    ByteWriter header(m.header);
    chunkHeader(header, "RIFF", static_cast<std::uint32_t>(riff));
    header.bytes("WAVE", 4);
    chunkHeader(header, "fmt ", 16);
    header.u16(1);  // integer PCM
    header.u16(kChannels);
    header.u32(kSampleRateHz);
    header.u32(kSampleRateHz * kBlockAlign);
    header.u16(kBlockAlign);
    header.u16(kBits);
    chunkHeader(header, "data", static_cast<std::uint32_t>(m.audioBytes));
    return serializeSampleMetadata(m);
}

}  // namespace sonnarius::packgen
