#pragma once
#include <array>
#include <cstddef>

// How many perspectives an organ may have: the organ reader refuses more, and every value, table,
// record and bus kept per perspective (voicing, sample sets, players, the mix bus) is sized by it.
namespace sonnarius::organ {

inline constexpr std::size_t kMaxPerspectives = 3;

// One value for each perspective an organ may have.
template <class T>
using PerPerspective = std::array<T, kMaxPerspectives>;

// Every perspective's value the same.
template <class T>
constexpr PerPerspective<T> eachPerspective(const T& value) {
    PerPerspective<T> values{};
    values.fill(value);
    return values;
}

}  // namespace sonnarius::organ
