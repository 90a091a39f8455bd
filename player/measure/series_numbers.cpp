/*
 * Builds the lenient plan-number parsers on std::from_chars, which by itself skips no blanks and
 * takes no plus sign. Both parsers write the value and `used` only on success and fill the error
 * otherwise. Strict readers put numberFormProblem in front and compare `used` with the text's size
 * afterwards.
 */
#include "player/measure/series_numbers.h"

#include <charconv>
#include <limits>

#include "common/number_text.h"

namespace sonnarius::measure {

namespace {

// The white space the C library skips before a number.
bool isSpace(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r'; }

std::string_view skipSpace(std::string_view text) {
    std::size_t i = 0;
    while (i < text.size() && isSpace(text[i])) ++i;
    return text.substr(i);
}

}  // namespace

bool parseUnsigned32(std::string_view text, std::uint32_t& value, NumberError& error, std::size_t* used) {
    // Kept from before the blanks and the sign are cut off, so that `used` counts them: " +12x"
    // gives 4.
    const char* const begin = text.data();
    text = skipSpace(text);
    bool negative = false;
    if (!text.empty() && (text[0] == '+' || text[0] == '-')) {
        negative = text[0] == '-';
        text.remove_prefix(1);
    }
    // Parsed in 64 bits so that 4294967296 is still read as a number and then refused by the range
    // check.
    std::uint64_t parsed = 0;
    const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), parsed);
    // A second sign ends up here too: "--5" loses one minus, and from_chars takes none for an
    // unsigned type.
    if (end == text.data()) {
        error.message = "invalid stoul argument";
        return false;
    }
    // A negative count means nothing here; on the platform these plans come from it would have
    // wrapped to a huge count.
    if (ec == std::errc::result_out_of_range || parsed > std::numeric_limits<std::uint32_t>::max() ||
        (negative && parsed != 0)) {
        error.message = "stoul argument out of range";
        error.outOfRange = true;
        return false;
    }
    value = static_cast<std::uint32_t>(parsed);
    if (used != nullptr) *used = static_cast<std::size_t>(end - begin);
    return true;
}

bool parseDouble(std::string_view text, double& value, NumberError& error, std::size_t* used) {
    const char* const begin = text.data();
    text = skipSpace(text);
    // from_chars takes no plus sign; a sign after it ("+-1") is no number.
    if (!text.empty() && text[0] == '+') {
        text.remove_prefix(1);
        if (!text.empty() && (text[0] == '+' || text[0] == '-')) {
            error.message = "invalid stod argument";
            return false;
        }
    }
    double parsed = 0.0;
    const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), parsed);
    if (end == text.data()) {
        error.message = "invalid stod argument";
        return false;
    }
    // On this error from_chars has still moved past the number, so the check for no number above
    // does not catch it.
    if (ec == std::errc::result_out_of_range) {
        error.message = "stod argument out of range";
        error.outOfRange = true;
        return false;
    }
    value = parsed;
    if (used != nullptr) *used = static_cast<std::size_t>(end - begin);
    return true;
}

std::string numberFormProblem(std::string_view text, bool count) {
    // Only the two ends are looked at, blanks first. An empty text passes and is left to the
    // parsers, which find no number in it.
    if (!text.empty() && (text.front() == ' ' || text.front() == '\t' || text.back() == ' ' || text.back() == '\t'))
        return "blanks around the number";
    if (!text.empty() && (text.front() == '+' || (count && text.front() == '-'))) return "a sign before the number";
    return {};
}

std::string gText(double value) { return formatGeneral(value, 6); }

std::string fText(double value) { return formatFixed(value, 6); }

}  // namespace sonnarius::measure
