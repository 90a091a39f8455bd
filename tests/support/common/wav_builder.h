#pragma once
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "common/container_format.h"

namespace sonnarius::fixtures {

struct WavLoopSpec {
    std::uint32_t start = 0;
    std::uint32_t end = 0;
    std::uint32_t type = 0;  // 0 forward
};

// Builds RIFF/WAVE files byte by byte: chunks in any order, odd sizes with their pad byte, and
// declared sizes that lie, so every reader rule can be shown from bytes.
class WavBuilder {
public:
    // "fmt " with a 16-byte body; blockAlign 0 means channels * bits / 8.
    WavBuilder& fmt(std::uint16_t tag, std::uint16_t channels, std::uint32_t rate, std::uint16_t bits,
                    std::uint16_t blockAlign = 0);
    // "fmt " of the extensible form (tag 0xFFFE) with `subFormat` in the first two GUID bytes.
    WavBuilder& fmtExtensible(std::uint16_t subFormat, std::uint16_t channels, std::uint32_t rate, std::uint16_t bits);
    WavBuilder& data(std::vector<std::uint8_t> bytes);
    // Interleaved 24-bit samples (values within +-2^23).
    WavBuilder& pcm24(const std::vector<std::int32_t>& samples);
    // "smpl" with the loops; `declaredCount` overrides the loop count field.
    WavBuilder& smpl(std::uint32_t unityNote, std::uint32_t fraction, const std::vector<WavLoopSpec>& loops,
                     std::optional<std::uint32_t> declaredCount = std::nullopt);
    // "cue " with one point record (28-byte body) and the given count field.
    WavBuilder& cue(std::uint32_t count, std::uint32_t frame);
    // Any chunk; `declaredSize` writes another size than the body has.
    WavBuilder& chunk(const std::string& id, std::vector<std::uint8_t> body,
                      std::optional<std::uint32_t> declaredSize = std::nullopt);
    // Bytes appended after the last chunk as they are (truncation is done on bytes()).
    WavBuilder& tail(std::vector<std::uint8_t> bytes);

    std::vector<std::uint8_t> bytes() const;
    std::string str() const;
    void write(const std::filesystem::path& file) const;
    // The file split around the body of its first "data" chunk, as a container entry carries it.
    SampleMetadata metadata() const;

private:
    struct Chunk {
        std::string id;
        std::vector<std::uint8_t> body;
        std::optional<std::uint32_t> declaredSize;
    };
    std::vector<Chunk> chunks_;
    std::vector<std::uint8_t> tail_;
};

std::vector<std::uint8_t> pcm24Bytes(const std::vector<std::int32_t>& samples);

}  // namespace sonnarius::fixtures
