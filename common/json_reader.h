#pragma once
#include <array>
#include <charconv>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <stdexcept>
#include <string>
#include <string_view>
#include <system_error>
#include <tuple>
#include <utility>

#include "common/char_codes.h"
#include "common/document_text.h"
#include "common/json_value.h"

// The one reader of JSON text: the grammar once, and what differs between the documents that use
// it (which bytes are blanks, what it refuses beyond the grammar, where a fault is placed, how it is
// worded) as rules it is given. Its sets of rules: the generic reader's (json_parser.h), the organ
// project's (player/organ/organ_json.h), the launcher's (launcher/pack/launcher_json.cpp), and the
// organ preferences' and setter file's (player/settings/preferences_document.cpp, whose fixed
// records read only their strings and blanks here). A reader is used by one thread; the rules are
// constants.
namespace sonnarius {

// What a reader found wrong; the rules give each its words.
enum class JsonFault : std::uint8_t {
    TooDeep,
    EndBeforeValue,
    UnknownValue,
    UnknownLiteral,
    MissingDigit,  // no digit where the integer part needs one
    LeadingZero,   // a digit after a leading zero, under refusesLeadingZero
    BadNumber,     // the digits make no double
    BadFraction,
    BadExponent,
    NotFinite,
    EndInString,
    ControlInString,
    InvalidUtf8,  // under checksUtf8, at the sequence's first byte
    EndInEscape,
    UnknownEscape,
    NonAsciiEscape,  // under asciiEscapesOnly, at the escape's backslash
    EndInUnicode,    // fewer than four hex digits, or the text ends before a low surrogate's "\u"
    BadUnicodeDigit,
    MissingLowSurrogate,
    BadLowSurrogate,
    UnpairedLowSurrogate,
    EndBeforeKey,
    KeyExpected,
    EndBeforeColon,
    ColonExpected,
    EndInArray,
    ArraySeparator,
    EndInObject,
    ObjectSeparator,
    DuplicateKey,
    Trailing,
};
inline constexpr std::size_t kJsonFaultCount = static_cast<std::size_t>(JsonFault::Trailing) + 1;

struct JsonFaultText {
    JsonFault fault;
    std::string_view text;
};

// The words of each fault, given in any order. The reader does not compile under rules that leave
// a fault they can raise without words, or word one they never raise.
template <std::size_t N>
consteval std::array<std::string_view, kJsonFaultCount> jsonFaultTexts(const JsonFaultText (&texts)[N]) {
    std::array<std::string_view, kJsonFaultCount> out{};
    for (const JsonFaultText& t : texts) out[static_cast<std::size_t>(t.fault)] = t.text;
    return out;
}

// How the bytes of a \u escape are judged, and so where its faults are placed.
enum class JsonEscapeReading : std::uint8_t {
    // Room for the four digits is checked at the first (EndInUnicode there); the "\u" of a low
    // surrogate is looked at whole where it begins (MissingLowSurrogate there).
    LooksAhead,
    // Every byte is taken before it is judged: the end of the text is EndInUnicode, a wrong "\u"
    // MissingLowSurrogate behind it.
    TakesEach,
    // The digits are taken one by one (the end of the text is EndInUnicode); the "\" and the "u" of
    // a low surrogate are each judged where they stand, a missing one too as MissingLowSurrogate.
    DigitsTakenMarkInPlace,
};

struct JsonRules {
    bool (*isBlank)(char);
    // True: a comma, closing bracket or colon is taken before it is judged, so its fault names the
    // offset after it. False: it is judged where it stands.
    bool takesSeparators;
    JsonEscapeReading escapes;
    // A number too small for a double reads as 0 or a subnormal; without this it is BadNumber.
    bool keepsUnderflow;
    // "01" is LeadingZero at its second digit; without this the number ends at the zero and what
    // follows is judged as the next token.
    bool refusesLeadingZero;
    // The raw bytes of a string must be UTF-8 (utf8SequenceLength): else InvalidUtf8 at the
    // sequence's first byte. Without this they are taken as they stand.
    bool checksUtf8;
    // A \u escape must stand for an ASCII byte (up to 0x7F): else NonAsciiEscape at its backslash,
    // so no surrogate is ever read.
    bool asciiEscapesOnly;
    // The duplicate key's fault ends with ": <key>".
    bool namesDuplicateKey;
    std::array<std::string_view, kJsonFaultCount> messages;
    // The exception text for a message found at a byte offset.
    std::string (*describe)(std::size_t offset, std::string_view message);
};

// Whether a reader under these rules can raise the fault.
constexpr bool jsonFaultArises(const JsonRules& rules, JsonFault fault) {
    switch (fault) {
        case JsonFault::LeadingZero: return rules.refusesLeadingZero;
        case JsonFault::InvalidUtf8: return rules.checksUtf8;
        case JsonFault::NonAsciiEscape: return rules.asciiEscapesOnly;
        case JsonFault::MissingLowSurrogate:
        case JsonFault::BadLowSurrogate:
        case JsonFault::UnpairedLowSurrogate: return !rules.asciiEscapesOnly;
        default: return true;
    }
}

// Every fault the rules can raise has words, and no other has.
constexpr bool jsonRulesWordTheirFaults(const JsonRules& rules) {
    for (std::size_t i = 0; i < kJsonFaultCount; ++i)
        if (rules.messages[i].empty() == jsonFaultArises(rules, static_cast<JsonFault>(i))) return false;
    return true;
}

// A too-small number read as strtod reads it in the "C" locale: 0 or a subnormal (or infinity,
// for a magnitude too large).
double readOutOfRangeNumber(std::string_view digits);

// A reader of one text into values of type Value (JsonValue, or a document's own value type
// with the same members). Deeper nesting than kMaxDepth below the document is refused before
// it can exhaust the stack. Faults throw std::runtime_error with rules.describe's text.
template <class Value, const JsonRules& rules>
class JsonReader {
    static_assert(jsonRulesWordTheirFaults(rules),
                  "JSON rules without words for a fault they raise, or with some for one they never raise");

public:
    static constexpr int kMaxDepth = 128;

    explicit JsonReader(std::string_view text) : text_(text) {}

    // The whole text as one value, blanks allowed after it.
    Value readDocument() {
        Value value;
        parseValueInto(value, 0);
        skipWhitespace();
        if (!atEnd()) fail(JsonFault::Trailing);
        return value;
    }

    Value parseValue(int depth) {
        Value value;
        parseValueInto(value, depth);
        return value;
    }

    void parseValueInto(Value& out, int depth) {
        if (depth > kMaxDepth) fail(JsonFault::TooDeep);
        skipWhitespace();
        if (atEnd()) fail(JsonFault::EndBeforeValue);
        const char c = text_[pos_];
        switch (c) {
            case '"':
                ++pos_;
                out.kind = JsonKind::String;
                parseStringBody(out.text);
                return;
            case '{':
                ++pos_;
                parseObject(out, depth);
                return;
            case '[':
                ++pos_;
                parseArray(out, depth);
                return;
            case 't':
            case 'f':
            case 'n': parseLiteral(out); return;
            default:
                if (c != '-' && !isAsciiDigit(c)) failUnknownValue();
                parseNumber(out);
                return;
        }
    }

    void skipWhitespace() {
        while (pos_ < text_.size() && rules.isBlank(text_[pos_])) ++pos_;
    }
    bool atEnd() const { return pos_ >= text_.size(); }
    std::size_t offset() const { return pos_; }
    // The byte at the offset (not at the end), and a step over it: for a document that reads its
    // own structure around the strings it reads here.
    char peek() const { return text_[pos_]; }
    void skipByte() { ++pos_; }

    [[noreturn]] void fail(std::string_view message) const { failAt(pos_, message); }
    [[noreturn]] void fail(JsonFault fault) const { failAt(pos_, fault); }

    // The string after its opening quote, up to and including the closing one.
    void parseStringBody(std::string& out) {
        const std::size_t size = text_.size();
        const char* data = text_.data();
        for (;;) {
            // Copy the run of ordinary bytes in one piece.
            const std::size_t runStart = pos_;
            while (pos_ < size) {
                const auto b = static_cast<unsigned char>(data[pos_]);
                if (b == '"' || b == '\\' || b < 0x20) break;
                if constexpr (rules.checksUtf8) {
                    if (b >= 0x80) {
                        const std::size_t length = utf8SequenceLength(text_, pos_);
                        if (length == 0) failAt(pos_, JsonFault::InvalidUtf8);
                        pos_ += length;
                        continue;
                    }
                }
                ++pos_;
            }
            out.append(data + runStart, pos_ - runStart);
            const auto b = static_cast<unsigned char>(take(JsonFault::EndInString));
            if (b == '"') return;
            if (b < 0x20) fail(JsonFault::ControlInString);
            const char e = take(JsonFault::EndInEscape);
            if (const int v = shortJsonEscapeValue(e); v >= 0) {
                out.push_back(static_cast<char>(v));
                continue;
            }
            if (e != 'u') fail(JsonFault::UnknownEscape);
            const std::size_t escapeStart = pos_ - 2;
            unsigned cp = parseHex4();
            if constexpr (rules.asciiEscapesOnly) {
                if (cp > 0x7F) failAt(escapeStart, JsonFault::NonAsciiEscape);
            }
            if (cp >= 0xD800 && cp <= 0xDBFF) {
                takeLowSurrogateMark();
                const unsigned low = parseHex4();
                if (low < 0xDC00 || low > 0xDFFF) fail(JsonFault::BadLowSurrogate);
                cp = 0x10000 + (cp - 0xD800) * 1024 + (low - 0xDC00);
            } else if (cp >= 0xDC00 && cp <= 0xDFFF) {
                fail(JsonFault::UnpairedLowSurrogate);
            }
            appendUtf8(out, cp);
        }
    }

private:
    [[noreturn]] static void failAt(std::size_t offset, std::string_view message) {
        throw std::runtime_error(rules.describe(offset, message));
    }
    [[noreturn]] static void failAt(std::size_t offset, JsonFault fault) {
        failAt(offset, rules.messages[static_cast<std::size_t>(fault)]);
    }

    // A text that begins with a byte-order mark says so: the document's reader did not take it
    // as documents are taken (document_text.h), and "unknown value" alone would not say why.
    [[noreturn]] void failUnknownValue() const {
        const std::string_view message = rules.messages[static_cast<std::size_t>(JsonFault::UnknownValue)];
        if (pos_ == 0)
            if (const std::string mark = byteOrderMarkName(text_); !mark.empty())
                failAt(0, std::string(message) + " (the text begins with " + mark + ")");
        fail(JsonFault::UnknownValue);
    }

    // The next byte, taken; the fault when the text has ended.
    char take(JsonFault atEndFault) {
        if (atEnd()) fail(atEndFault);
        return text_[pos_++];
    }

    // After a value in an array or object: the closing bracket (true) or a comma (false).
    bool closesAfterMember(char close, JsonFault atEndFault, JsonFault separatorFault) {
        skipWhitespace();
        if (atEnd()) fail(atEndFault);
        const char c = text_[pos_];
        if (c == close || c == ',') {
            ++pos_;
            return c == close;
        }
        if (rules.takesSeparators) ++pos_;
        fail(separatorFault);
    }

    void parseLiteral(Value& out) {
        const std::string_view rest = text_.substr(pos_);
        auto matches = [&](std::string_view word) { return rest.substr(0, word.size()) == word; };
        if (matches("true")) {
            out.kind = JsonKind::Bool;
            out.boolean = true;
            pos_ += 4;
        } else if (matches("false")) {
            out.kind = JsonKind::Bool;
            out.boolean = false;
            pos_ += 5;
        } else if (matches("null")) {
            out.kind = JsonKind::Null;
            pos_ += 4;
        } else {
            fail(JsonFault::UnknownLiteral);
        }
    }

    void parseNumber(Value& out) {
        const std::size_t start = pos_;
        switch (scanJsonNumber(text_, pos_)) {
            case JsonNumberFault::none: break;
            case JsonNumberFault::integer: fail(JsonFault::MissingDigit);
            case JsonNumberFault::leadingZero:
                if (rules.refusesLeadingZero) fail(JsonFault::LeadingZero);
                break;
            case JsonNumberFault::fraction: fail(JsonFault::BadFraction);
            case JsonNumberFault::exponent: fail(JsonFault::BadExponent);
        }
        // from_chars ignores the locale; it reports magnitudes beyond a double's range (1e400,
        // 1e-400) as out of range and reads subnormals.
        const char* first = text_.data() + start;
        const char* last = text_.data() + pos_;
        double value = 0.0;
        const auto [end, ec] = std::from_chars(first, last, value);
        if (ec == std::errc::result_out_of_range && rules.keepsUnderflow) {
            value = readOutOfRangeNumber(std::string_view(first, static_cast<std::size_t>(last - first)));
        } else if (ec != std::errc() || end != last) {
            fail(JsonFault::BadNumber);
        }
        if (!std::isfinite(value)) fail(JsonFault::NotFinite);
        out.kind = JsonKind::Number;
        out.number = value;
    }

    unsigned parseHex4() {
        if (rules.escapes == JsonEscapeReading::LooksAhead && text_.size() - pos_ < 4) fail(JsonFault::EndInUnicode);
        unsigned value = 0;
        for (int i = 0; i < 4; ++i) {
            const int digit = hexDigitValue(take(JsonFault::EndInUnicode));
            if (digit < 0) fail(JsonFault::BadUnicodeDigit);
            value = value * 16 + static_cast<unsigned>(digit);
        }
        return value;
    }

    // After a high surrogate's escape: the "\u" of its low half.
    void takeLowSurrogateMark() {
        switch (rules.escapes) {
            case JsonEscapeReading::LooksAhead:
                if (text_.size() - pos_ < 2 || text_[pos_] != '\\' || text_[pos_ + 1] != 'u')
                    fail(JsonFault::MissingLowSurrogate);
                pos_ += 2;
                return;
            case JsonEscapeReading::TakesEach: {
                const char backslash = take(JsonFault::EndInUnicode);
                const char u = take(JsonFault::EndInUnicode);
                if (backslash != '\\' || u != 'u') fail(JsonFault::MissingLowSurrogate);
                return;
            }
            case JsonEscapeReading::DigitsTakenMarkInPlace:
                for (const char mark : {'\\', 'u'}) {
                    if (atEnd() || text_[pos_] != mark) fail(JsonFault::MissingLowSurrogate);
                    ++pos_;
                }
                return;
        }
    }

    void parseArray(Value& out, int depth) {
        out.kind = JsonKind::Array;
        skipWhitespace();
        if (!atEnd() && text_[pos_] == ']') {
            ++pos_;
            return;
        }
        do {
            parseValueInto(out.elements.emplace_back(), depth + 1);
        } while (!closesAfterMember(']', JsonFault::EndInArray, JsonFault::ArraySeparator));
    }

    void parseObject(Value& out, int depth) {
        out.kind = JsonKind::Object;
        skipWhitespace();
        if (!atEnd() && text_[pos_] == '}') {
            ++pos_;
            return;
        }
        std::string key;
        do {
            skipWhitespace();
            if (atEnd()) fail(JsonFault::EndBeforeKey);
            if (text_[pos_] != '"') fail(JsonFault::KeyExpected);
            ++pos_;
            key.clear();
            parseStringBody(key);
            skipWhitespace();
            if (atEnd()) fail(JsonFault::EndBeforeColon);
            if (text_[pos_] != ':') {
                if (rules.takesSeparators) ++pos_;
                fail(JsonFault::ColonExpected);
            }
            ++pos_;
            // Parse straight into the new node; a duplicate is still reported after its value.
            auto hint = out.members.lower_bound(key);
            if (hint != out.members.end() && hint->first == key) {
                Value ignored;
                parseValueInto(ignored, depth + 1);
                const std::string_view message = rules.messages[static_cast<std::size_t>(JsonFault::DuplicateKey)];
                if (rules.namesDuplicateKey) fail(std::string(message) + ": " + key);
                fail(message);
            }
            auto node = out.members.emplace_hint(hint, std::piecewise_construct, std::forward_as_tuple(key),
                                                 std::forward_as_tuple());
            parseValueInto(node->second, depth + 1);
        } while (!closesAfterMember('}', JsonFault::EndInObject, JsonFault::ObjectSeparator));
    }

    std::string_view text_;
    std::size_t pos_ = 0;
};

}  // namespace sonnarius
