/*
 * Formats doubles through std::to_chars, which ignores the locale, with one shared helper for both
 * notations.
 */
#include "common/number_text.h"

#include <array>
#include <charconv>

namespace sonnarius {

namespace {
std::string format(double value, std::chars_format form, int precision) {
    // The largest double has 309 whole digits in fixed notation, which leaves room for a sign, the
    // point and 89 decimals.
    std::array<char, 400> buffer{};
    const auto result = std::to_chars(buffer.data(), buffer.data() + buffer.size(), value, form, precision);
    return std::string(buffer.data(), result.ptr);
}
}  // namespace

std::string formatGeneral(double value, int significantDigits) {
    return format(value, std::chars_format::general, significantDigits);
}

std::string formatFixed(double value, int decimals) { return format(value, std::chars_format::fixed, decimals); }

}  // namespace sonnarius
