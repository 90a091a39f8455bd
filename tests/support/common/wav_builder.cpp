/*
 * Assembles WAV files in memory, including ones whose declared sizes or counts disagree with their
 * content. The calls for particular chunks build a body and hand it to chunk(), which keeps them
 * in call order and returns the builder for chaining. Nothing is laid out until bytes() runs; the
 * string, the written file and the metadata each come from a fresh run of it.
 */
#include "tests/support/common/wav_builder.h"

#include <fstream>
#include <stdexcept>

#include "common/byte_order.h"

namespace sonnarius::fixtures {

std::vector<std::uint8_t> pcm24Bytes(const std::vector<std::int32_t>& samples) {
    std::vector<std::uint8_t> out;
    out.reserve(samples.size() * 3);
    for (std::int32_t s : samples) ByteWriter(out).s24(s);
    return out;
}

WavBuilder& WavBuilder::fmt(std::uint16_t tag, std::uint16_t channels, std::uint32_t rate, std::uint16_t bits,
                            std::uint16_t blockAlign) {
    // Zero asks for the usual value: 2 channels of 24 bits give 6, and at 48000 Hz a byte rate of
    // 288000. Another value is written as given and changes the byte rate with it.
    if (blockAlign == 0) blockAlign = static_cast<std::uint16_t>(channels * bits / 8);
    std::vector<std::uint8_t> body;
    ByteWriter w(body);
    w.u16(tag);
    w.u16(channels);
    w.u32(rate);
    w.u32(rate * blockAlign);
    w.u16(blockAlign);
    w.u16(bits);
    return chunk("fmt ", std::move(body));
}

WavBuilder& WavBuilder::fmtExtensible(std::uint16_t subFormat, std::uint16_t channels, std::uint32_t rate,
                                      std::uint16_t bits) {
    const auto blockAlign = static_cast<std::uint16_t>(channels * bits / 8);
    std::vector<std::uint8_t> body;
    ByteWriter w(body);
    w.u16(0xFFFE);
    w.u16(channels);
    w.u32(rate);
    w.u32(rate * blockAlign);
    w.u16(blockAlign);
    w.u16(bits);
    // Counts what follows this field: 2 bytes of valid bits, 4 of channel mask and a 16-byte GUID
    // that begins with the sub-format tag.
    w.u16(22);    // extension size
    w.u16(bits);  // valid bits
    w.u32(0);     // channel mask
    w.u16(subFormat);
    const std::uint8_t guidRest[14] = {0x00, 0x00, 0x00, 0x00, 0x10, 0x00, 0x80,
                                       0x00, 0x00, 0xAA, 0x00, 0x38, 0x9B, 0x71};
    w.bytes(guidRest, sizeof guidRest);
    return chunk("fmt ", std::move(body));
}

WavBuilder& WavBuilder::data(std::vector<std::uint8_t> bytes) { return chunk("data", std::move(bytes)); }

WavBuilder& WavBuilder::pcm24(const std::vector<std::int32_t>& samples) { return data(pcm24Bytes(samples)); }

WavBuilder& WavBuilder::smpl(std::uint32_t unityNote, std::uint32_t fraction, const std::vector<WavLoopSpec>& loops,
                             std::optional<std::uint32_t> declaredCount) {
    std::vector<std::uint8_t> body;
    ByteWriter w(body);
    w.u32(0);      // manufacturer
    w.u32(0);      // product
    w.u32(20833);  // sample period
    w.u32(unityNote);
    w.u32(fraction);
    w.u32(0);  // SMPTE format
    w.u32(0);  // SMPTE offset
    // A declared count changes only this number. The body still has 36 bytes plus 24 for each loop
    // given, so two loops make 84 whatever is declared.
    w.u32(declaredCount.value_or(static_cast<std::uint32_t>(loops.size())));
    w.u32(0);  // sampler data
    for (const auto& loop : loops) {
        w.u32(0);  // cue id
        w.u32(loop.type);
        w.u32(loop.start);
        w.u32(loop.end);
        w.u32(0);  // fraction
        w.u32(0);  // play count
    }
    return chunk("smpl", std::move(body));
}

WavBuilder& WavBuilder::cue(std::uint32_t count, std::uint32_t frame) {
    std::vector<std::uint8_t> body;
    ByteWriter w(body);
    // Written as given, though exactly one point follows; only a count of 1 matches the body.
    w.u32(count);
    w.u32(1);  // point id
    w.u32(0);  // position
    w.text("data");
    w.u32(0);  // chunk start
    w.u32(0);  // block start
    w.u32(frame);
    return chunk("cue ", std::move(body));
}

WavBuilder& WavBuilder::chunk(const std::string& id, std::vector<std::uint8_t> body,
                              std::optional<std::uint32_t> declaredSize) {
    // Shorter names must come padded with spaces, as "cue " is. Another length would shift
    // everything after it and upset the 8-byte chunk headers metadata() counts on.
    if (id.size() != 4) throw std::invalid_argument("chunk ids have four bytes");
    chunks_.push_back({id, std::move(body), declaredSize});
    return *this;
}

WavBuilder& WavBuilder::tail(std::vector<std::uint8_t> bytes) {
    // Replaces an earlier tail. These bytes follow the last chunk with no header or padding of
    // their own, but count in the RIFF size.
    tail_ = std::move(bytes);
    return *this;
}

std::vector<std::uint8_t> WavBuilder::bytes() const {
    std::vector<std::uint8_t> out;
    ByteWriter w(out);
    w.text("RIFF");
    w.u32(0);  // patched below; no reader checks it
    w.text("WAVE");
    for (const auto& c : chunks_) {
        w.text(c.id);
        w.u32(c.declaredSize.value_or(static_cast<std::uint32_t>(c.body.size())));
        w.bytes(c.body.data(), c.body.size());
        // Chunks start at even offsets. The pad follows the real body length and is not in the
        // chunk's size: 5 bytes declare 5 and take 14 with header and pad.
        if (c.body.size() % 2 == 1) w.u8(0);
    }
    w.bytes(tail_.data(), tail_.size());
    // The RIFF size leaves out its own 8 bytes of id and size, and is known only once everything
    // is written.
    storeLe32(out.data() + 4, static_cast<std::uint32_t>(out.size() - 8));
    return out;
}

std::string WavBuilder::str() const {
    const auto b = bytes();
    return std::string(b.begin(), b.end());
}

void WavBuilder::write(const std::filesystem::path& file) const {
    const auto b = bytes();
    std::ofstream out(file, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(b.data()), static_cast<std::streamsize>(b.size()));
    // A file that could not be opened is reported here too, since the stream stays failed through
    // the write.
    if (!out) throw std::runtime_error("cannot write " + file.string());
}

// Cuts the file around the first data chunk: the header runs through that chunk's id and size, and
// the trailer starts right after its audio, with the pad byte if there is one.
SampleMetadata WavBuilder::metadata() const {
    const auto all = bytes();
    std::size_t offset = 12;
    for (const auto& c : chunks_) {
        if (c.id == "data") {
            SampleMetadata m;
            const std::size_t body = offset + 8;
            m.header.assign(all.begin(), all.begin() + static_cast<std::ptrdiff_t>(body));
            m.audioBytes = c.body.size();
            m.trailer.assign(all.begin() + static_cast<std::ptrdiff_t>(body + c.body.size()), all.end());
            return m;
        }
        // Must step as bytes() writes, by real body sizes and not declared ones. After a 16-byte
        // fmt body the offset goes from 12 to 36, so the audio starts at 44.
        offset += 8 + c.body.size() + c.body.size() % 2;
    }
    throw std::logic_error("metadata needs a data chunk");
}

}  // namespace sonnarius::fixtures
