#pragma once
#include <algorithm>
#include <cstdint>
#include <stdexcept>
#include <vector>

#include "player/samples/sample_reader.h"

namespace sonnarius::fuzz {

// Reads a sample's audio as players do: the start in pieces that cross block boundaries (up to
// 1 MiB), the last byte, an empty read at the end; a read past the end must be refused.
inline void readAllAudio(const samples::SampleReader& reader) {
    constexpr std::uint64_t kPiece = 40000;
    const std::uint64_t size = reader.audioSize;
    std::vector<std::uint8_t> out(kPiece);
    const std::uint64_t limit = std::min<std::uint64_t>(size, 1u << 20);
    for (std::uint64_t at = 0; at < limit; at += kPiece)
        reader.readRange(at, out.data(), static_cast<std::size_t>(std::min(kPiece, size - at)));
    if (size > 0) reader.readRange(size - 1, out.data(), 1);
    if (size > 6000) reader.readRange(size - 6000, out.data(), 6000);
    reader.readRange(size, out.data(), 0);
    bool refused = false;
    try {
        reader.readRange(size, out.data(), 1);
    } catch (const std::runtime_error&) {
        refused = true;
    }
    if (!refused) __builtin_trap();
}

}  // namespace sonnarius::fuzz
