#include "launcher/pack/launcher_json.h"

#include <charconv>
#include <cmath>
#include <cstring>
#include <stdexcept>
#include <system_error>

#include "common/number_text.h"

namespace sonnarius::pack {

namespace {

// One pass over the caller's text; every error names the position reached when it is raised.
class JsonTextReader {
public:
    JsonTextReader(const char* text, std::size_t length) : text_(text), length_(length) {}

    JsonValue parseDocument() {
        skipWhitespace();
        JsonValue value = parseValue(0);
        skipWhitespace();
        if (pos_ < length_) fail("Trailing data");
        return value;
    }

private:
    [[noreturn]] void fail(const char* message) const { failAt(pos_, message); }
    [[noreturn]] static void failAt(std::size_t position, const char* message) {
        throw std::runtime_error("Invalid JSON at byte " + std::to_string(position) + ": " + message);
    }

    bool atEnd() const { return pos_ >= length_; }
    unsigned char peek() const { return static_cast<unsigned char>(text_[pos_]); }

    void skipWhitespace() {
        while (!atEnd()) {
            const unsigned char c = peek();
            if (c != ' ' && c != '\t' && c != '\n' && c != '\r') return;
            ++pos_;
        }
    }

    JsonValue parseValue(int depth) {
        if (depth > kLauncherJsonMaxDepth) fail("JSON nesting too deep");
        skipWhitespace();
        if (atEnd()) fail("Unexpected end of file");
        const unsigned char c = peek();
        if (c == '"') {
            JsonValue v;
            v.kind = JsonKind::String;
            parseString(v.text);
            return v;
        }
        if (c == '[') return parseArray(depth);
        if (c == '{') return parseObject(depth);
        if (c == 't') return literal("true", JsonValue::makeBool(true));
        if (c == 'f') return literal("false", JsonValue::makeBool(false));
        if (c == 'n') return literal("null", JsonValue{});
        if (c == '-' || (c >= '0' && c <= '9')) return parseNumber();
        fail("Unknown value");
    }

    JsonValue parseArray(int depth) {
        JsonValue v = JsonValue::makeArray();
        ++pos_;
        skipWhitespace();
        if (!atEnd() && peek() == ']') {
            ++pos_;
            return v;
        }
        for (;;) {
            v.elements.push_back(parseValue(depth + 1));
            skipWhitespace();
            if (!atEnd() && peek() == ']') {
                ++pos_;
                return v;
            }
            if (atEnd() || peek() != ',') fail("Unexpected character");
            ++pos_;
        }
    }

    JsonValue parseObject(int depth) {
        JsonValue v = JsonValue::makeObject();
        ++pos_;
        skipWhitespace();
        if (!atEnd() && peek() == '}') {
            ++pos_;
            return v;
        }
        for (;;) {
            skipWhitespace();
            if (atEnd() || peek() != '"') fail("Expected object key");
            std::string key;
            parseString(key);
            skipWhitespace();
            if (atEnd() || peek() != ':') fail("Unexpected character");
            ++pos_;
            JsonValue member = parseValue(depth + 1);
            // Reported behind the second value, where the reader stands when it knows.
            if (v.members.count(key) != 0) fail("Duplicate object key");
            v.members.emplace(std::move(key), std::move(member));
            skipWhitespace();
            if (!atEnd() && peek() == '}') {
                ++pos_;
                return v;
            }
            if (atEnd() || peek() != ',') fail("Unexpected character");
            ++pos_;
        }
    }

    JsonValue literal(const char* word, JsonValue value) {
        const std::size_t n = std::strlen(word);
        if (length_ - pos_ < n || std::memcmp(text_ + pos_, word, n) != 0) fail("Invalid literal");
        pos_ += n;
        return value;
    }

    bool digitHere() const { return !atEnd() && peek() >= '0' && peek() <= '9'; }

    JsonValue parseNumber() {
        const std::size_t start = pos_;
        if (peek() == '-') ++pos_;
        if (!digitHere()) fail("Expected digit");
        if (peek() == '0') {
            ++pos_;
            if (digitHere()) fail("Leading zero");
        } else {
            while (digitHere()) ++pos_;
        }
        if (!atEnd() && peek() == '.') {
            ++pos_;
            if (!digitHere()) fail("Expected fractional digits");
            while (digitHere()) ++pos_;
        }
        if (!atEnd() && (peek() == 'e' || peek() == 'E')) {
            ++pos_;
            if (!atEnd() && (peek() == '+' || peek() == '-')) ++pos_;
            if (!digitHere()) fail("Expected exponent digits");
            while (digitHere()) ++pos_;
        }
        // from_chars rounds correctly and ignores the locale; it refuses overflow and values that
        // would round to zero, and accepts subnormal results.
        double number = 0.0;
        const auto [end, ec] = std::from_chars(text_ + start, text_ + pos_, number);
        if (ec != std::errc() || end != text_ + pos_ || !std::isfinite(number)) fail("Invalid or out-of-range number");
        return JsonValue::makeNumber(number);
    }

    unsigned parseHex4() {
        unsigned code = 0;
        for (int i = 0; i < 4; ++i) {
            if (atEnd()) fail("Truncated Unicode escape");
            const unsigned char c = peek();
            ++pos_;
            unsigned digit = 0;
            if (c >= '0' && c <= '9') {
                digit = c - '0';
            } else if (c >= 'a' && c <= 'f') {
                digit = c - 'a' + 10;
            } else if (c >= 'A' && c <= 'F') {
                digit = c - 'A' + 10;
            } else {
                fail("Invalid Unicode escape");
            }
            code = code * 16 + digit;
        }
        return code;
    }

    static void appendUtf8(std::string& out, unsigned code) {
        if (code < 0x80) {
            out += static_cast<char>(code);
        } else if (code < 0x800) {
            out += static_cast<char>(0xC0 | (code >> 6));
            out += static_cast<char>(0x80 | (code & 0x3F));
        } else if (code < 0x10000) {
            out += static_cast<char>(0xE0 | (code >> 12));
            out += static_cast<char>(0x80 | ((code >> 6) & 0x3F));
            out += static_cast<char>(0x80 | (code & 0x3F));
        } else {
            out += static_cast<char>(0xF0 | (code >> 18));
            out += static_cast<char>(0x80 | ((code >> 12) & 0x3F));
            out += static_cast<char>(0x80 | ((code >> 6) & 0x3F));
            out += static_cast<char>(0x80 | (code & 0x3F));
        }
    }

    unsigned parseUnicodeEscape() {
        const unsigned code = parseHex4();
        if (code >= 0xDC00 && code <= 0xDFFF) fail("Unexpected low surrogate");
        if (code < 0xD800 || code > 0xDBFF) return code;
        if (atEnd() || peek() != '\\') fail("Missing low surrogate");
        ++pos_;
        if (atEnd() || peek() != 'u') fail("Missing low surrogate");
        ++pos_;
        const unsigned low = parseHex4();
        if (low < 0xDC00 || low > 0xDFFF) fail("Invalid low surrogate");
        return 0x10000 + (code - 0xD800) * 0x400 + (low - 0xDC00);
    }

    // One multi-byte UTF-8 sequence whose lead byte `lead` was just consumed: its continuation
    // bytes must be there, it must be the shortest form, and it must not encode a surrogate
    // (those exist only as \u escape pairs) or a code point above U+10FFFF; else "Invalid UTF-8"
    // at the lead byte.
    void appendUtf8Sequence(std::string& out, unsigned char lead) {
        const std::size_t start = pos_ - 1;
        int more = 0;
        unsigned char low = 0x80, high = 0xBF;
        if (lead >= 0xC2 && lead <= 0xDF) {
            more = 1;
        } else if (lead >= 0xE0 && lead <= 0xEF) {
            more = 2;
            if (lead == 0xE0) low = 0xA0;   // shorter forms
            if (lead == 0xED) high = 0x9F;  // surrogates
        } else if (lead >= 0xF0 && lead <= 0xF4) {
            more = 3;
            if (lead == 0xF0) low = 0x90;
            if (lead == 0xF4) high = 0x8F;  // above U+10FFFF
        } else {
            failAt(start, "Invalid UTF-8");
        }
        for (int i = 0; i < more; ++i) {
            if (atEnd() || peek() < low || peek() > high) failAt(start, "Invalid UTF-8");
            low = 0x80;
            high = 0xBF;
            ++pos_;
        }
        out.append(text_ + start, pos_ - start);
    }

    void parseString(std::string& out) {
        ++pos_;  // the opening quotation mark
        for (;;) {
            if (atEnd()) fail("Unterminated string");
            const unsigned char c = peek();
            ++pos_;
            if (c == '"') return;
            if (c < 0x20) fail("Unescaped control character");
            if (c >= 0x80) {
                appendUtf8Sequence(out, c);
                continue;
            }
            if (c != '\\') {
                out += static_cast<char>(c);
                continue;
            }
            if (atEnd()) fail("Truncated string escape");
            const unsigned char e = peek();
            ++pos_;
            switch (e) {
                case '"': out += '"'; break;
                case '/': out += '/'; break;
                case '\\': out += '\\'; break;
                case 'b': out += '\b'; break;
                case 'f': out += '\f'; break;
                case 'n': out += '\n'; break;
                case 'r': out += '\r'; break;
                case 't': out += '\t'; break;
                case 'u': appendUtf8(out, parseUnicodeEscape()); break;
                default: fail("Invalid string escape");
            }
        }
    }

    const char* text_;
    std::size_t length_;
    std::size_t pos_ = 0;
};

void writeNumber(std::string& out, double v) {
    if (!std::isfinite(v)) {
        out += '0';
    } else if (std::fabs(v) < 1e15 && v == std::trunc(v)) {
        out += formatFixed(v, 0);  // keeps the sign of negative zero
    } else {
        out += formatGeneral(v, 17);
    }
}

}  // namespace

JsonValue parseJsonText(const char* text, std::size_t length) { return JsonTextReader(text, length).parseDocument(); }

void writeJsonString(std::string& out, std::string_view bytes) {
    static const char kHex[] = "0123456789abcdef";
    out += '"';
    for (const char ch : bytes) {
        const auto c = static_cast<unsigned char>(ch);
        if (c < 0x20) {
            out += "\\u00";
            out += kHex[c >> 4];
            out += kHex[c & 15];
        } else if (c == '"' || c == '\\') {
            out += '\\';
            out += ch;
        } else {
            out += ch;
        }
    }
    out += '"';
}

void writeJsonValue(std::string& out, const JsonValue& value) {
    switch (value.kind) {
        case JsonKind::Null: out += "null"; return;
        case JsonKind::Bool: out += value.boolean ? "true" : "false"; return;
        case JsonKind::Number: writeNumber(out, value.number); return;
        case JsonKind::String: writeJsonString(out, value.text); return;
        case JsonKind::Array: {
            out += '[';
            for (std::size_t i = 0; i < value.elements.size(); ++i) {
                if (i != 0) out += ',';
                writeJsonValue(out, value.elements[i]);
            }
            out += ']';
            return;
        }
        case JsonKind::Object: {
            out += '{';
            bool first = true;
            for (const auto& [key, member] : value.members) {
                if (!first) out += ',';
                first = false;
                writeJsonString(out, key);
                out += ':';
                writeJsonValue(out, member);
            }
            out += '}';
            return;
        }
    }
}

const JsonValue* findJsonMember(const JsonValue& value, std::string_view key) {
    if (!value.isObject()) return nullptr;
    const auto it = value.members.find(std::string(key));
    return it == value.members.end() ? nullptr : &it->second;
}

std::string jsonValueText(const JsonValue* value) {
    if (value == nullptr) return {};
    if (value->isString()) return value->text;
    if (!value->isNumber()) return {};
    constexpr double kLimit = 9223372036854775808.0;  // 2^63
    const double v = value->number;
    if (!std::isfinite(v) || std::fabs(v) > kLimit) return "0";
    const double rounded = std::round(v);  // halves away from zero
    if (rounded == 0.0) return "0";
    return formatFixed(rounded, 0);
}

}  // namespace sonnarius::pack
