#include "launcher/texts/text_format.h"

#include <charconv>
#include <cmath>

#include "platform/text.h"

namespace sonnarius::texts {
namespace {

std::string groupDigits(std::string_view digits, Language language) {
    const char separator = language == kGerman ? '.' : ',';
    std::string out;
    out.reserve(digits.size() + digits.size() / 3);
    for (std::size_t i = 0; i < digits.size(); ++i) {
        if (i != 0 && (digits.size() - i) % 3 == 0) out += separator;
        out += digits[i];
    }
    return out;
}

}  // namespace

std::string formatNumber(double value, int decimals, Language language) {
    if (!std::isfinite(value)) return "-";
    if (decimals < 0) decimals = 6;
    // The whole part may hold up to 309 digits; grouping works on the digit text, so no value is
    // too large for it.
    char buffer[400];
    const auto [end, ec] = std::to_chars(buffer, buffer + sizeof buffer, value, std::chars_format::fixed, decimals);
    if (ec != std::errc()) return "-";
    std::string_view text(buffer, static_cast<std::size_t>(end - buffer));
    bool negative = false;
    if (!text.empty() && text.front() == '-') {
        negative = true;
        text.remove_prefix(1);
    }
    const std::size_t point = text.find('.');
    std::string out = groupDigits(text.substr(0, point), language);
    if (point != std::string_view::npos && point + 1 < text.size()) {
        out += language == kGerman ? ',' : '.';
        out += text.substr(point + 1);
    }
    if (negative && out.find_first_not_of("0.,") != std::string::npos) out.insert(out.begin(), '-');
    return out;
}

std::string formatGrouped(std::uint64_t value, Language language) {
    char buffer[24];
    const auto [end, ec] = std::to_chars(buffer, buffer + sizeof buffer, value);
    (void)ec;
    return groupDigits(std::string_view(buffer, static_cast<std::size_t>(end - buffer)), language);
}

std::string formatInteger(std::int64_t value) { return std::to_string(value); }

namespace {

std::size_t utf16Units(const std::string& text) { return utf16Length(utf8ToWide(text)); }

}  // namespace

std::string padRight(std::string text, std::size_t width) {
    const std::size_t n = utf16Units(text);
    if (n < width) text.append(width - n, ' ');
    return text;
}

std::string padLeft(const std::string& text, std::size_t width) {
    const std::size_t n = utf16Units(text);
    return n < width ? std::string(width - n, ' ') + text : text;
}

std::string formatFreeGib(std::uint64_t bytes, Language language) {
    const double gib = static_cast<double>(bytes) / 1073741824.0;
    if (gib < 10.0) return formatNumber(std::floor(gib * 10.0 + 1e-6) / 10.0, 1, language);
    return formatGrouped(bytes >> 30, language);
}

}  // namespace sonnarius::texts
