#pragma once
#include <cstddef>
#include <string>
#include <string_view>

// Byte-level helpers of the text readers.
namespace sonnarius {

// The value of one hexadecimal digit of either case, or -1.
constexpr int hexDigitValue(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// The byte a one-letter JSON escape (\n, \t, ...) stands for, or -1 for any other letter
// (including 'u', which the readers decode themselves).
constexpr int shortJsonEscapeValue(char e) {
    switch (e) {
        case '"': return '"';
        case '/': return '/';
        case '\\': return '\\';
        case 'b': return '\b';
        case 'f': return '\f';
        case 'n': return '\n';
        case 'r': return '\r';
        case 't': return '\t';
        default: return -1;
    }
}

// Appends a code point (at most U+10FFFF) as one to four UTF-8 bytes; U+0000 is a single zero byte.
inline void appendUtf8(std::string& out, char32_t cp) {
    if (cp < 0x80) {
        out.push_back(static_cast<char>(cp));
    } else if (cp < 0x800) {
        out.push_back(static_cast<char>(0xC0 | (cp >> 6)));
        out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    } else if (cp < 0x10000) {
        out.push_back(static_cast<char>(0xE0 | (cp >> 12)));
        out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    } else {
        out.push_back(static_cast<char>(0xF0 | (cp >> 18)));
        out.push_back(static_cast<char>(0x80 | ((cp >> 12) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    }
}

// The space bytes of the classic locale's isspace, independent of the process locale.
constexpr bool isAsciiSpace(char c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
}
// The blanks of the JSON standard: space, tab, LF and CR.
constexpr bool isJsonBlank(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }
constexpr bool isAsciiDigit(char c) { return c >= '0' && c <= '9'; }
constexpr bool isAsciiLetter(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }

// Where a JSON number's grammar broke: in the integer part, at a digit after a leading zero ("01",
// which a reader may take for the number 0 followed by more), after '.' or after the exponent mark.
enum class JsonNumberFault { none, integer, leadingZero, fraction, exponent };

// Steps `pos` over one JSON number (pos starts at '-' or a digit). On a fault `pos` is left where
// the grammar broke, so each reader reports its own message at that offset; after leadingZero it
// stands behind the zero, the end of the number 0.
constexpr JsonNumberFault scanJsonNumber(std::string_view text, std::size_t& pos) {
    const std::size_t size = text.size();
    if (text[pos] == '-') ++pos;
    if (pos >= size || !isAsciiDigit(text[pos])) return JsonNumberFault::integer;
    if (text[pos] == '0') {
        ++pos;
        if (pos < size && isAsciiDigit(text[pos])) return JsonNumberFault::leadingZero;
    } else {
        while (pos < size && isAsciiDigit(text[pos])) ++pos;
    }
    if (pos < size && text[pos] == '.') {
        ++pos;
        if (pos >= size || !isAsciiDigit(text[pos])) return JsonNumberFault::fraction;
        while (pos < size && isAsciiDigit(text[pos])) ++pos;
    }
    if (pos < size && (text[pos] == 'e' || text[pos] == 'E')) {
        ++pos;
        if (pos < size && (text[pos] == '+' || text[pos] == '-')) ++pos;
        if (pos >= size || !isAsciiDigit(text[pos])) return JsonNumberFault::exponent;
        while (pos < size && isAsciiDigit(text[pos])) ++pos;
    }
    return JsonNumberFault::none;
}

// The length of the UTF-8 sequence that starts at text[pos] (1 to 4), or 0 when it is not one in
// the shortest form of a code point up to U+10FFFF other than a surrogate, or is cut short.
constexpr std::size_t utf8SequenceLength(std::string_view text, std::size_t pos) {
    const auto lead = static_cast<unsigned char>(text[pos]);
    if (lead < 0x80) return 1;
    std::size_t length = 0;
    unsigned char low = 0x80, high = 0xBF;  // the range of the first continuation byte
    if (lead >= 0xC2 && lead <= 0xDF) {
        length = 2;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
        length = 3;
        if (lead == 0xE0) low = 0xA0;   // shorter forms
        if (lead == 0xED) high = 0x9F;  // surrogates
    } else if (lead >= 0xF0 && lead <= 0xF4) {
        length = 4;
        if (lead == 0xF0) low = 0x90;   // shorter forms
        if (lead == 0xF4) high = 0x8F;  // above U+10FFFF
    } else {
        return 0;
    }
    if (text.size() - pos < length) return 0;
    for (std::size_t i = 1; i < length; ++i) {
        const auto b = static_cast<unsigned char>(text[pos + i]);
        if (b < low || b > high) return 0;
        low = 0x80;
        high = 0xBF;
    }
    return length;
}

}  // namespace sonnarius
