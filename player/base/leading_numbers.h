#pragma once
#include <cstdint>
#include <optional>
#include <string_view>

// The value readers of the player's command line, for the run options and for the option tables of
// the layers alike. Each reads a value as far as it forms a number and ignores the rest ("12ms"
// reads as 12, "150.9" as 150); leading blanks and a sign are accepted. Nothing when the text does
// not start with a number or the number lies outside the reader's range. Numbers never depend on
// the locale. Each reader that is given `rest` sets it to the text after the number it read ("ms"
// of "12ms"; empty when the number is the whole text), so a caller can say what it left out.
namespace sonnarius::base {

// Unsigned 32-bit decimal. A leading minus wraps around ("-5" reads as 2^32 - 5), which a
// clamp then brings to its upper limit.
std::optional<std::uint32_t> readLeadingUnsigned(std::string_view text, std::string_view* rest = nullptr);
// Unsigned 64-bit decimal, for the sizes given in MiB. A leading minus is not a size: nothing.
std::optional<std::uint64_t> readLeadingUnsigned64(std::string_view text, std::string_view* rest = nullptr);
// Signed 32-bit decimal.
std::optional<std::int32_t> readLeadingSigned(std::string_view text, std::string_view* rest = nullptr);
// Double precision, exponent notation accepted; "nan" and "inf" read as such. A value too large
// or too small for a double (overflow or a subnormal result) is out of range.
std::optional<double> readLeadingDecimal(std::string_view text, std::string_view* rest = nullptr);
// Lenient integer: text that is not a number reads as 0 (and `rest` is the whole text); values
// beyond 32 bits saturate.
std::int32_t readLenientInteger(std::string_view text, std::string_view* rest = nullptr);

// round(10 x dB) to the nearest integer, halves away from zero; a value that is not finite (or
// beyond 32 bits) stores 0.
std::int32_t tenthsOfDecibel(double dB);

}  // namespace sonnarius::base
