#pragma once
#include <cstdint>
#include <string_view>

namespace sonnarius {

inline constexpr std::uint64_t kFnv1aOffsetBasis = 0xcbf29ce484222325ull;
inline constexpr std::uint64_t kFnv1aPrime = 0x100000001b3ull;

// One FNV-1a 64-bit step per byte; the caller supplies the starting value.
constexpr void fnv1aUpdate(std::uint64_t& state, std::string_view bytes) {
    for (char c : bytes) {
        state ^= static_cast<std::uint8_t>(c);
        state *= kFnv1aPrime;
    }
}

constexpr std::uint64_t fnv1a64(std::string_view bytes, std::uint64_t state = kFnv1aOffsetBasis) {
    fnv1aUpdate(state, bytes);
    return state;
}

}  // namespace sonnarius
