#pragma once
#include <cstddef>
#include <cstdint>

namespace sonnarius {

// The common CRC-32: reflected polynomial 0xEDB88320, initial value 0xFFFFFFFF, final
// inversion. Computed bit by bit; it only guards 124-byte footer slots.
std::uint32_t crc32(const std::uint8_t* data, std::size_t length);

}  // namespace sonnarius
