#pragma once
#include <array>
#include <cstdint>
#include <vector>

namespace sonnarius {

using Sha256Digest = std::array<std::uint8_t, 32>;

// False when the hash provider cannot be created or hashing fails (output undefined then).
bool sha256(const std::uint8_t* data, std::int32_t length, std::uint8_t out[32]);
// Throws "SHA-256 initialization failed" or "SHA-256 failed".
void sha256OrThrow(const std::vector<std::uint8_t>& data, std::uint8_t out[32]);

}  // namespace sonnarius
