#pragma once
#include <cstddef>
#include <cstdint>

namespace sonnarius::writers {

// AES-256 counter mode as the sample formats define it, computed with OpenSSL's own CTR cipher
// (counter block = nonce followed by big-endian offset/16 + 2). The writers encrypt with it, so
// the files they make do not depend on the player's cipher paths, and tests use it as the reference.
void referenceCtrXor(const std::uint8_t key[32], const std::uint8_t nonce[12], std::uint64_t offset,
                     const std::uint8_t* source, std::uint8_t* destination, std::size_t length);

}  // namespace sonnarius::writers
