#pragma once
#include <array>
#include <string>
#include <string_view>

namespace sonnarius::settings {

// Cents of each pitch class from equal temperament, C (index 0) to B (index 11); A is index 9.
using TemperamentCents = std::array<double, 12>;

struct Temperament {
    std::string_view id;
    std::wstring_view displayName;
    TemperamentCents cents;
};

// The ten built-in temperaments, in the order the tuning window lists them.
inline constexpr std::size_t kBuiltinTemperamentCount = 10;
extern const std::array<Temperament, kBuiltinTemperamentCount> builtinTemperaments;

// The built-in row whose id equals `id` byte for byte, or null.
const Temperament* findTemperament(std::string_view id);

// The temperament id that keeps every pipe's recorded intonation.
inline constexpr std::string_view kOriginalTemperament = "original";

}  // namespace sonnarius::settings
