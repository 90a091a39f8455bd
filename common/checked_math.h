#pragma once
#include <cstdint>

// Sizes computed from numbers a file states: false instead of a wrapped result, so a reader can
// refuse the file before it sizes a buffer or indexes a table from it.
namespace sonnarius {

[[nodiscard]] inline constexpr bool checkedAdd(std::uint64_t a, std::uint64_t b, std::uint64_t& sum) {
    return !__builtin_add_overflow(a, b, &sum);
}

[[nodiscard]] inline constexpr bool checkedMul(std::uint64_t a, std::uint64_t b, std::uint64_t& product) {
    return !__builtin_mul_overflow(a, b, &product);
}

// Whole units of `unit` needed for `size` (unit > 0), with no intermediate sum that could wrap.
inline constexpr std::uint64_t ceilDiv(std::uint64_t size, std::uint64_t unit) {
    return size / unit + (size % unit != 0 ? 1 : 0);
}

}  // namespace sonnarius
