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
constexpr bool isAsciiDigit(char c) { return c >= '0' && c <= '9'; }
constexpr bool isAsciiLetter(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }

// Where a JSON number's grammar broke: in the integer part, after '.' or after the exponent mark.
enum class JsonNumberFault { none, integer, fraction, exponent };

// Steps `pos` over one JSON number (pos starts at '-' or a digit). On a fault `pos` is left where
// the grammar broke, so each reader reports its own message at that offset.
constexpr JsonNumberFault scanJsonNumber(std::string_view text, std::size_t& pos) {
    const std::size_t size = text.size();
    if (text[pos] == '-') ++pos;
    if (pos >= size || !isAsciiDigit(text[pos])) return JsonNumberFault::integer;
    if (text[pos] == '0') {
        ++pos;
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

}  // namespace sonnarius
