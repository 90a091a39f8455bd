#pragma once
#include <cstdint>
#include <string>
#include <string_view>

namespace sonnarius {

// Every byte outside 0-9, A-Z, a-z and '_' becomes '_'; the length is kept.
std::string sanitizeIdentifier(std::string_view bytes);

// 16 lower-case hexadecimal digits, the written form of 64-bit identities.
std::string hex16(std::uint64_t value);
// 8 lower-case hexadecimal digits.
std::string hex8(std::uint32_t value);

}  // namespace sonnarius
