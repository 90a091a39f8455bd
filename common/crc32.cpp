#include "common/crc32.h"

#include <array>

namespace sonnarius {

namespace {

// The remainder of each byte value, so that a byte costs one look-up (files of gigabytes are summed).
constexpr std::array<std::uint32_t, 256> kByteRemainders = [] {
    std::array<std::uint32_t, 256> table{};
    for (std::uint32_t value = 0; value < 256; ++value) {
        std::uint32_t crc = value;
        for (int bit = 0; bit < 8; ++bit) crc = (crc >> 1) ^ (0xEDB88320u & (0u - (crc & 1u)));
        table[value] = crc;
    }
    return table;
}();

}  // namespace

std::uint32_t crc32(const std::uint8_t* data, std::size_t length, std::uint32_t previous) {
    std::uint32_t crc = ~previous;
    for (std::size_t i = 0; i < length; ++i) crc = (crc >> 8) ^ kByteRemainders[(crc ^ data[i]) & 0xFFu];
    return ~crc;
}

}  // namespace sonnarius
