#pragma once
#include <array>
#include <cstdint>
#include <string_view>

namespace sonnarius::samples {

using SampleKeyBytes = std::array<std::uint8_t, 32>;

// `samplekey=`: exactly 64 hexadecimal digits (either case), first digit the high nibble.
// Throws std::runtime_error "samplekey must contain exactly 64 hex digits" or "Invalid samplekey hex".
SampleKeyBytes parseSampleKey(std::string_view text);

}  // namespace sonnarius::samples
