#pragma once
#include <cstddef>
#include <cstdint>

namespace sonnarius {

// The common CRC-32: reflected polynomial 0xEDB88320, initial value 0xFFFFFFFF, final
// inversion. `previous` is the CRC-32 of the bytes before these, so that a file read in pieces
// sums as one (0 for the first piece).
std::uint32_t crc32(const std::uint8_t* data, std::size_t length, std::uint32_t previous = 0);

}  // namespace sonnarius
