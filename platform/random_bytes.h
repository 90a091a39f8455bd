#pragma once
#include <cstddef>
#include <cstdint>

namespace sonnarius {

// Bytes from the system's cryptographic random generator; false when it fails.
bool randomBytes(std::uint8_t* out, std::size_t length);

}  // namespace sonnarius
