#pragma once
#include <cstddef>
#include <cstdint>
#include <vector>

#include "common/snc2_encoder.h"
#include "common/snc2_tables.h"

// The coded SNPCM02 entry ("P2S1"): header, descriptor table, offset table, then the payload.
// Shared by the launcher's container writer and the player's loaders.
namespace sonnarius {

inline constexpr std::size_t kP2S1HeaderSize = 32;
inline constexpr std::uint32_t kP2S1Version = 1;

struct P2S1Header {
    std::uint64_t frames = 0;
    std::uint32_t slots = 0;        // B
    std::uint32_t groups = 0;       // written, never read
    std::uint64_t payloadSize = 0;  // P

    std::uint64_t tablesEnd() const { return kP2S1HeaderSize + 5ull * slots; }
};

enum class P2S1Parse { ok, tooShort, unknownVersion };
// The 32 header bytes (`size` is what is available of them).
P2S1Parse parseP2S1Header(const std::uint8_t* bytes, std::size_t size, P2S1Header& header);

// Header, tables and the payload as it stands in the tables (the caller encrypts it before or after).
std::vector<std::uint8_t> serializeP2S1Entry(const Snc2Tables& tables);
// The same bytes straight from an encoded stream, each block copied once: the container writer
// lays out every entry this way.
std::vector<std::uint8_t> serializeP2S1Entry(const Snc2Encoded& encoded);

}  // namespace sonnarius
