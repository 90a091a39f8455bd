#pragma once
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

// The numbers of plans, requests, results and series files, read and written without the
// process's locale: a comma locale set by a toolkit changes nothing here. Any thread.
namespace sonnarius::measure {

// A conversion that failed, with the text the plan and request readers report.
struct NumberError {
    std::string message;      // "invalid stoul argument", "stod argument out of range", ...
    bool outOfRange = false;  // there was a number, beyond what the type holds
};

// A decimal unsigned 32-bit number as the plans have always read them: leading white space is
// skipped, trailing characters after the digits are ignored. No digits: "invalid stoul
// argument"; above 4294967295, or a negative number other than 0: "stoul argument out of range".
// `used` (may be null) receives how many characters of `text` the number took, blanks before it
// included: a reader that allows nothing after the number compares it with the text's size.
bool parseUnsigned32(std::string_view text, std::uint32_t& value, NumberError& error, std::size_t* used = nullptr);

// A floating number in the same manner ("1.25", "2e-3", "inf"; leading blanks skipped, the rest
// after the number ignored). No number: "invalid stod argument"; a value beyond the double range
// or one too small to be anything but zero: "stod argument out of range". Subnormal values are
// accepted as they are. `used` as for parseUnsigned32.
bool parseDouble(std::string_view text, double& value, NumberError& error, std::size_t* used = nullptr);

// What keeps `text` from being a number as plans and requests write one: a blank before or after
// it, or a sign where none belongs ("+5" anywhere; for a count, `count`, "-1" too: a count has no
// sign). The words follow "key=value: "; empty when the form is right (the number itself is the
// parsers' to read).
std::string numberFormProblem(std::string_view text, bool count);

// Up to six significant digits in the shorter of fixed and exponent form, as "%g" writes them in
// the classic locale (100 → "100", 0.5 → "0.5", 1234567 → "1.23457e+06").
std::string gText(double value);
// Six decimals, as "%f" writes them in the classic locale.
std::string fText(double value);

}  // namespace sonnarius::measure
