#include "common/shown_text.h"

#include <array>

namespace sonnarius {
namespace {

bool digit(char c) { return c >= '0' && c <= '9'; }

// The units the windows write after a number.
constexpr std::array<std::string_view, 26> kUnits = {
    "%",   "\u2030", "ms",  "s",   "min", "h",   "Hz",  "kHz", "dB",    "Cent",   "GiB",    "MiB", "KiB",
    "GB",  "MB",     "kB",  "KB",  "B",   "Bytes", "bytes", "Frames", "frames", "Bit",  "bit", "\u00b0", "px"};

// Whether `rest` begins with a unit that is a word of its own.
bool unitAt(std::string_view rest) {
    for (const std::string_view unit : kUnits) {
        if (!rest.starts_with(unit)) continue;
        const std::string_view after = rest.substr(unit.size());
        if (after.empty()) return true;
        const auto next = static_cast<unsigned char>(after[0]);
        // A letter, a digit or a letter beyond ASCII goes on the word: "5 Spuren", "1 minute".
        const bool wordGoesOn = (next >= 'a' && next <= 'z') || (next >= 'A' && next <= 'Z') || digit(after[0]) ||
                                next == '_' || (next >= 0xC0 && unit != "%" && unit != "\u2030" && unit != "\u00b0");
        if (!wordGoesOn) return true;
    }
    return false;
}

// Whether the blank at `blank` follows a number that ends a word: digits, maybe with "." or ","
// between them, after the start, a blank, a sign or a bracket.
bool numberBefore(std::string_view text, std::size_t blank) {
    if (blank == 0 || !digit(text[blank - 1])) return false;
    std::size_t start = blank;
    while (start > 0 && (digit(text[start - 1]) ||
                         ((text[start - 1] == '.' || text[start - 1] == ',') && start >= 2 && digit(text[start - 2]))))
        --start;
    if (start == 0) return true;
    const char before = text[start - 1];
    const auto b = static_cast<unsigned char>(before);
    // "v1.5 s" or "x2 s" are names, not numbers; a sign, a bracket, a slash or a blank may stand before one.
    return !((b >= 'a' && b <= 'z') || (b >= 'A' && b <= 'Z') || before == '_');
}

}  // namespace

std::string boundUnits(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] == ' ' && numberBefore(text, i) && unitAt(text.substr(i + 1))) {
            out += kNoBreakSpace;
            continue;
        }
        out += text[i];
    }
    return out;
}

std::string rangeText(std::string_view low, std::string_view high) {
    return std::string(low) + std::string(kEnDash) + std::string(high);
}

std::string titleText(std::string_view name, std::string_view what) {
    return std::string(name) + " " + std::string(kEnDash) + " " + std::string(what);
}

std::string germanSentence(std::string text) {
    // The small letters of German: ASCII, and ä, ö, ü (two bytes each, their capitals 0x20 below).
    const auto smallAt = [&](std::size_t i) -> std::size_t {
        if (i >= text.size()) return 0;
        const auto b = static_cast<unsigned char>(text[i]);
        if (b >= 'a' && b <= 'z') return 1;
        if (b == 0xC3 && i + 1 < text.size()) {
            const auto c = static_cast<unsigned char>(text[i + 1]);
            if (c == 0xA4 || c == 0xB6 || c == 0xBC || c == 0x9F) return 2;  // ä ö ü ß
        }
        return 0;
    };
    std::size_t end = 0;
    while (const std::size_t length = smallAt(end)) end += length;
    const bool wordEnds = end == text.size() || text[end] == ' ' || text[end] == ',' || text[end] == ':' ||
                          text[end] == ';';
    if (end == 0 || !wordEnds) return text;
    if (text[0] >= 'a' && text[0] <= 'z') text[0] = static_cast<char>(text[0] - 'a' + 'A');
    else if (static_cast<unsigned char>(text[0]) == 0xC3 && static_cast<unsigned char>(text[1]) != 0x9F)
        text[1] = static_cast<char>(static_cast<unsigned char>(text[1]) - 0x20);
    return text;
}

std::string cutToWidth(std::string text, int width, const std::function<int(const std::string&)>& widthOf) {
    if (widthOf(text) <= width) return text;
    const std::string ellipsis(kEllipsis);
    while (!text.empty() && widthOf(text + ellipsis) > width) {
        // One character off the end: its continuation bytes, then its lead byte.
        while (!text.empty() && (static_cast<unsigned char>(text.back()) & 0xC0) == 0x80) text.pop_back();
        if (!text.empty()) text.pop_back();
    }
    return text + ellipsis;
}

}  // namespace sonnarius
