/*
 * Parses numbers from the start of a text without needing a terminating zero. The integer readers
 * share leadingMagnitude(), which gathers sign and digits under a limit; each reader then applies
 * its own rule for negative and oversized values. The decimal reader handles the sign itself and
 * leaves the digits to from_chars. Every reader first sets `rest` to the whole text and shortens
 * it only once a number is accepted, so a failed read reports nothing as consumed.
 */
#include "player/base/leading_numbers.h"

#include <bit>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <limits>
#include <system_error>

namespace sonnarius::base {

namespace {

bool isBlank(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v'; }
bool isDigit(char c) { return c >= '0' && c <= '9'; }

// A subnormal told from its bits: a thread that rendered audio has denormals-are-zero set, and
// there a floating-point test would take the value for zero and let it through.
bool isSubnormal(double value) {
    const auto bits = std::bit_cast<std::uint64_t>(value);
    constexpr std::uint64_t kExponent = 0x7FF0000000000000u;
    constexpr std::uint64_t kMantissa = 0x000FFFFFFFFFFFFFu;
    // A zero exponent field with a nonzero mantissa is a subnormal; true zero has both at zero and
    // passes.
    return (bits & kExponent) == 0 && (bits & kMantissa) != 0;
}

std::string_view skipBlanks(std::string_view text) {
    std::size_t i = 0;
    while (i < text.size() && isBlank(text[i])) ++i;
    return text.substr(i);
}

// Sign and magnitude of the leading digits and the text after them; nothing without a digit, or
// beyond `limit`.
struct Magnitude {
    bool negative = false;
    std::uint64_t value = 0;
    // A view into the caller's text, valid only as long as that text is.
    std::string_view rest;
};
std::optional<Magnitude> leadingMagnitude(std::string_view text, std::uint64_t limit) {
    text = skipBlanks(text);
    Magnitude m;
    if (!text.empty() && (text[0] == '+' || text[0] == '-')) {
        m.negative = text[0] == '-';
        text.remove_prefix(1);
    }
    if (text.empty() || !isDigit(text[0])) return std::nullopt;
    std::size_t i = 0;
    for (; i < text.size() && isDigit(text[i]); ++i) {
        const auto digit = static_cast<std::uint64_t>(text[i] - '0');
        // With limit 4294967295 and 429496729 read so far, a next digit 5 gives (4294967295 - 5) /
        // 10 = 429496729 and is taken; a 6 gives 429496728 and is refused. The limit must be at
        // least 9, or the subtraction itself would wrap.
        if (m.value > (limit - digit) / 10) return std::nullopt;  // checked before it could wrap
        m.value = m.value * 10 + digit;
    }
    m.rest = text.substr(i);
    return m;
}

void setRest(std::string_view* rest, std::string_view value) {
    if (rest != nullptr) *rest = value;
}

}  // namespace

std::optional<std::uint32_t> readLeadingUnsigned(std::string_view text, std::string_view* rest) {
    setRest(rest, text);
    const auto m = leadingMagnitude(text, std::numeric_limits<std::uint32_t>::max());
    if (!m) return std::nullopt;
    setRest(rest, m->rest);
    const auto v = static_cast<std::uint32_t>(m->value);
    return m->negative ? static_cast<std::uint32_t>(0u - v) : v;
}

std::optional<std::uint64_t> readLeadingUnsigned64(std::string_view text, std::string_view* rest) {
    setRest(rest, text);
    const auto m = leadingMagnitude(text, std::numeric_limits<std::uint64_t>::max());
    // The sign alone decides, so "-0" is refused too.
    if (!m || m->negative) return std::nullopt;
    setRest(rest, m->rest);
    return m->value;
}

std::optional<std::int32_t> readLeadingSigned(std::string_view text, std::string_view* rest) {
    setRest(rest, text);
    // The limit is one above the largest positive value, so that "-2147483648" gets through; the
    // check below then refuses the same digits without a minus.
    const auto m = leadingMagnitude(text, std::uint64_t{1} << 31);
    if (!m) return std::nullopt;
    if (!m->negative && m->value > static_cast<std::uint64_t>(std::numeric_limits<std::int32_t>::max()))
        return std::nullopt;
    setRest(rest, m->rest);
    // Negated in 64 bits, because 2147483648 does not fit a signed 32-bit value before the sign is
    // applied.
    if (m->negative) return static_cast<std::int32_t>(-static_cast<std::int64_t>(m->value));
    return static_cast<std::int32_t>(m->value);
}

std::optional<double> readLeadingDecimal(std::string_view text, std::string_view* rest) {
    setRest(rest, text);
    text = skipBlanks(text);
    bool negative = false;
    if (!text.empty() && (text[0] == '+' || text[0] == '-')) {
        negative = text[0] == '-';
        text.remove_prefix(1);
    }
    // from_chars takes no sign of its own beyond '-', and a second sign is not a number.
    if (text.empty() || text[0] == '+' || text[0] == '-') return std::nullopt;
    double value = 0.0;
    const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
    // Covers both text that forms no number and a value outside the range of a double.
    if (ec != std::errc()) return std::nullopt;
    if (isSubnormal(value)) return std::nullopt;
    setRest(rest, text.substr(static_cast<std::size_t>(end - text.data())));
    // The sign was taken off before parsing and is put back here, so "-0" keeps its sign as
    // negative zero.
    return negative ? -value : value;
}

std::int32_t readLenientInteger(std::string_view text, std::string_view* rest) {
    setRest(rest, text);
    // This limit lies far beyond 32 bits, so whatever it turns away would saturate in any case and
    // can be handled by the branch below.
    const auto m = leadingMagnitude(text, std::numeric_limits<std::uint64_t>::max() / 10 - 9);
    if (!m) {
        // Digits beyond 64 bits saturate; anything else is not a number and reads as 0.
        std::string_view t = skipBlanks(text);
        const bool negative = !t.empty() && t[0] == '-';
        if (!t.empty() && (t[0] == '+' || t[0] == '-')) t.remove_prefix(1);
        if (t.empty() || !isDigit(t[0])) return 0;
        std::size_t digits = 0;
        while (digits < t.size() && isDigit(t[digits])) ++digits;
        // All the digits are consumed even though their value is not used:
        // "99999999999999999999ms" gives 2147483647 and leaves "ms".
        setRest(rest, t.substr(digits));
        return negative ? std::numeric_limits<std::int32_t>::min() : std::numeric_limits<std::int32_t>::max();
    }
    setRest(rest, m->rest);
    constexpr auto kMax = static_cast<std::uint64_t>(std::numeric_limits<std::int32_t>::max());
    // The negative side reaches one further than the positive: a magnitude of 2147483648 is still
    // exact, and only larger ones are cut to the minimum.
    if (m->negative)
        return m->value > kMax + 1 ? std::numeric_limits<std::int32_t>::min()
                                   : static_cast<std::int32_t>(-static_cast<std::int64_t>(m->value));
    return m->value > kMax ? std::numeric_limits<std::int32_t>::max() : static_cast<std::int32_t>(m->value);
}

std::int32_t tenthsOfDecibel(double dB) {
    const double tenths = std::round(10.0 * dB);  // halves away from zero
    // Checked before the cast, since converting a NaN or an out-of-range double to an integer is
    // undefined. In range, -0.25 dB becomes -2.5 and is stored as -3.
    if (!std::isfinite(tenths) || tenths > std::numeric_limits<std::int32_t>::max() ||
        tenths < std::numeric_limits<std::int32_t>::min())
        return 0;
    return static_cast<std::int32_t>(tenths);
}

}  // namespace sonnarius::base
