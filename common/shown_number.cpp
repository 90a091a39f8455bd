/*
 * Shows numbers with grouped digits and the decimal sign of the chosen style, and turns such texts
 * back into plain numerals. Values become digit text first, and grouping then works on characters
 * alone. Numerals that arrive as text are never converted to a double, so their digits stay exact.
 * The line functions apply the single-numeral rules to one word at a time.
 */
#include "common/shown_number.h"

#include <charconv>
#include <cmath>
#include <functional>

namespace sonnarius {
namespace {

char groupSign(NumberStyle style) { return style == NumberStyle::german ? '.' : ','; }
char decimalSign(NumberStyle style) { return style == NumberStyle::german ? ',' : '.'; }

bool isDigit(char c) { return c >= '0' && c <= '9'; }

std::string groupDigits(std::string_view digits, NumberStyle style) {
    std::string out;
    out.reserve(digits.size() + digits.size() / 3);
    for (std::size_t i = 0; i < digits.size(); ++i) {
        // A sign goes in wherever a multiple of three digits remains: "1234567" gets one before
        // index 1 and one before index 4, giving 1,234,567.
        if (i != 0 && (digits.size() - i) % 3 == 0) out += groupSign(style);
        out += digits[i];
    }
    return out;
}

// Digits, and a decimal sign with digits after it, at most once.
bool isNumeral(std::string_view text, char decimal) {
    if (!text.empty() && text.front() == '-') text.remove_prefix(1);
    if (text.empty() || !isDigit(text.front())) return false;
    bool point = false;
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (isDigit(text[i])) continue;
        // Refuses a second decimal sign and one with nothing after it, so "1.2.3" and "5." are no
        // numerals; ".5" already failed above.
        if (text[i] != decimal || point || i + 1 == text.size()) return false;
        point = true;
    }
    return true;
}

// `text` with each blank-separated word passed through `word`.
std::string eachWord(std::string_view text, const std::function<std::string(std::string_view)>& word) {
    std::string out;
    std::size_t at = 0;
    // The bound includes text.size() so that a trailing blank is followed by one last empty word.
    // Runs of blanks produce empty words too, which keeps the spacing as it was.
    while (at <= text.size()) {
        const std::size_t end = std::min(text.find(' ', at), text.size());
        out += word(text.substr(at, end - at));
        if (end == text.size()) break;
        out += ' ';
        at = end + 1;
    }
    return out;
}

}  // namespace

std::string shownNumber(double value, int decimals, NumberStyle style) {
    if (!std::isfinite(value)) return "-";
    if (decimals < 0) decimals = 6;
    // The whole part may hold up to 309 digits; grouping works on the digit text, so no value is
    // too large for it.
    char buffer[400];
    // Rounding happens here, before grouping, so a carry is grouped correctly: 999.96 with one
    // decimal becomes 1,000.0.
    const auto [end, ec] = std::to_chars(buffer, buffer + sizeof buffer, value, std::chars_format::fixed, decimals);
    if (ec != std::errc()) return "-";
    std::string_view text(buffer, static_cast<std::size_t>(end - buffer));
    bool negative = false;
    if (!text.empty() && text.front() == '-') {
        negative = true;
        text.remove_prefix(1);
    }
    const std::size_t point = text.find('.');
    std::string out = groupDigits(text.substr(0, point), style);
    if (point != std::string_view::npos && point + 1 < text.size()) {
        out += decimalSign(style);
        out += text.substr(point + 1);
    }
    // Drops the sign when rounding left only zeros: -0.004 with two decimals shows as 0.00.
    if (negative && out.find_first_not_of("0.,") != std::string::npos) out.insert(out.begin(), '-');
    return out;
}

std::string shownWhole(std::uint64_t value, NumberStyle style) {
    // The largest 64-bit value has 20 digits, so the conversion cannot run out of room.
    char buffer[24];
    const auto [end, ec] = std::to_chars(buffer, buffer + sizeof buffer, value);
    (void)ec;
    return groupDigits(std::string_view(buffer, static_cast<std::size_t>(end - buffer)), style);
}

std::string shownQuantity(double value, int decimals, std::string_view unit, NumberStyle style) {
    return shownNumber(value, decimals, style) + " " + std::string(unit);
}

bool isPlainNumeral(std::string_view text) { return isNumeral(text, '.'); }

std::string shownNumeral(std::string_view text, NumberStyle style) {
    if (!isPlainNumeral(text)) return std::string(text);
    const bool negative = text.front() == '-';
    const std::string_view digits = text.substr(negative ? 1 : 0);
    const std::size_t point = std::min(digits.find('.'), digits.size());
    // Words with leading zeros, such as "007", or with more than 15 whole digits stay as they are.
    // "0.5" passes because its whole part is a single digit.
    if ((point > 1 && digits.front() == '0') || point > 15) return std::string(text);
    std::string out = negative ? "-" : "";
    out += groupDigits(digits.substr(0, point), style);
    if (point < digits.size()) {
        out += decimalSign(style);
        // The decimals are copied as written, so trailing zeros survive: "440.50" becomes "440,50"
        // in German style.
        out += digits.substr(point + 1);
    }
    return out;
}

std::string shownNumerals(std::string_view text, NumberStyle style) {
    return eachWord(text, [style](std::string_view word) { return shownNumeral(word, style); });
}

std::string plainNumerals(std::string_view text, NumberStyle style) {
    return eachWord(text, [style](std::string_view word) {
        // A whole part grouped in threes (or not grouped), then the decimal sign and digits.
        std::string plain;
        for (const char c : word) {
            if (c == groupSign(style)) continue;
            plain += c == decimalSign(style) ? '.' : c;
        }
        // Formatting the candidate again must reproduce the word exactly, which rejects misplaced
        // group signs. In German style "1.234,5" becomes "1234.5", but "12.34" would come back as
        // "1.234" and is therefore left alone.
        if (!isPlainNumeral(plain) || shownNumeral(plain, style) != word) return std::string(word);
        return plain;
    });
}

}  // namespace sonnarius
