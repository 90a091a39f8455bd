#include "common/json_parser.h"

#include <charconv>
#include <cmath>
#include <stdexcept>
#include <system_error>

#include "common/char_codes.h"

namespace sonnarius {

namespace {
constexpr int kMaxDepth = 128;
}  // namespace

JsonValue parseJson(const std::string& text) {
    JsonParser parser(text);
    JsonValue value = parser.parseValue(0);
    parser.skipWhitespace();
    if (!parser.atEnd()) parser.fail("Trailing JSON content");
    return value;
}

void JsonParser::fail(std::string_view message) const {
    std::string what(message);
    what += " at JSON offset ";
    what += std::to_string(pos_);
    throw std::runtime_error(what);
}

void JsonParser::skipWhitespace() {
    while (pos_ < text_.size() && isAsciiSpace(text_[pos_])) ++pos_;
}

void JsonParser::require(char c) {
    skipWhitespace();
    if (pos_ < text_.size() && text_[pos_] == c) {
        ++pos_;
        return;
    }
    fail(std::string("Expected '") + c + "'");
}

JsonValue JsonParser::parseValue(int depth) {
    JsonValue value;
    parseValueInto(value, depth);
    return value;
}

void JsonParser::parseValueInto(JsonValue& out, int depth) {
    if (depth > kMaxDepth) fail("JSON nesting too deep");
    skipWhitespace();
    if (atEnd()) fail("Unexpected end of JSON");
    char c = text_[pos_];
    switch (c) {
        case '"':
            out.kind = JsonKind::String;
            parseString(out.text);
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
            if (c != '-' && !isAsciiDigit(c)) fail("Invalid JSON token");
            parseNumber(out);
            return;
    }
}

void JsonParser::parseLiteral(JsonValue& out) {
    std::string_view rest = std::string_view(text_).substr(pos_);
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
        fail("Invalid literal");
    }
}

void JsonParser::parseNumber(JsonValue& out) {
    const std::size_t start = pos_;
    switch (scanJsonNumber(text_, pos_)) {
        case JsonNumberFault::none: break;
        case JsonNumberFault::integer: fail("Invalid number");
        case JsonNumberFault::fraction: fail("Invalid fraction");
        case JsonNumberFault::exponent: fail("Invalid exponent");
    }
    // from_chars ignores the locale; it reports magnitudes beyond the range of a double
    // (1e400, 1e-400) as out of range and reads subnormals.
    double value = 0.0;
    auto [end, ec] = std::from_chars(text_.data() + start, text_.data() + pos_, value);
    if (ec != std::errc() || end != text_.data() + pos_) fail("Invalid number");
    if (!std::isfinite(value)) fail("Number not finite");
    out.kind = JsonKind::Number;
    out.number = value;
}

unsigned JsonParser::parseHex4() {
    if (text_.size() - pos_ < 4) fail("Truncated Unicode escape");
    unsigned value = 0;
    for (int i = 0; i < 4; ++i) {
        int digit = hexDigitValue(text_[pos_++]);
        if (digit < 0) fail("Invalid Unicode escape");
        value = value * 16 + static_cast<unsigned>(digit);
    }
    return value;
}

void JsonParser::parseString(std::string& out) {
    require('"');
    const std::size_t size = text_.size();
    const char* data = text_.data();
    for (;;) {
        // Copy the run of ordinary bytes in one piece.
        std::size_t runStart = pos_;
        while (pos_ < size) {
            unsigned char b = static_cast<unsigned char>(data[pos_]);
            if (b == '"' || b == '\\' || b < 0x20) break;
            ++pos_;
        }
        out.append(data + runStart, pos_ - runStart);
        if (pos_ >= size) fail("Unterminated string");
        unsigned char b = static_cast<unsigned char>(data[pos_++]);
        if (b == '"') return;
        if (b < 0x20) fail("Control character in string");
        if (pos_ >= size) fail("Incomplete escape");
        char e = data[pos_++];
        if (const int v = shortJsonEscapeValue(e); v >= 0) {
            out.push_back(static_cast<char>(v));
            continue;
        }
        switch (e) {
            case 'u': {
                unsigned cp = parseHex4();
                if (cp >= 0xD800 && cp <= 0xDBFF) {
                    if (size - pos_ < 2 || data[pos_] != '\\' || data[pos_ + 1] != 'u') fail("Unpaired high surrogate");
                    pos_ += 2;
                    unsigned low = parseHex4();
                    if (low < 0xDC00 || low > 0xDFFF) fail("Invalid low surrogate");
                    cp = 0x10000 + (cp - 0xD800) * 1024 + (low - 0xDC00);
                } else if (cp >= 0xDC00 && cp <= 0xDFFF) {
                    fail("Unpaired low surrogate");
                }
                appendUtf8(out, cp);
                break;
            }
            default: fail("Unknown escape");
        }
    }
}

void JsonParser::parseArray(JsonValue& out, int depth) {
    out.kind = JsonKind::Array;
    skipWhitespace();
    if (pos_ < text_.size() && text_[pos_] == ']') {
        ++pos_;
        return;
    }
    for (;;) {
        parseValueInto(out.elements.emplace_back(), depth + 1);
        skipWhitespace();
        if (pos_ < text_.size() && text_[pos_] == ']') {
            ++pos_;
            return;
        }
        require(',');
    }
}

void JsonParser::parseObject(JsonValue& out, int depth) {
    out.kind = JsonKind::Object;
    skipWhitespace();
    if (pos_ < text_.size() && text_[pos_] == '}') {
        ++pos_;
        return;
    }
    std::string key;
    for (;;) {
        skipWhitespace();
        if (pos_ >= text_.size() || text_[pos_] != '"') fail("Expected object key");
        key.clear();
        parseString(key);
        require(':');
        // Parse straight into the new node; a duplicate is still reported after its value.
        auto hint = out.members.lower_bound(key);
        if (hint != out.members.end() && hint->first == key) {
            JsonValue ignored;
            parseValueInto(ignored, depth + 1);
            fail("Duplicate JSON key: " + key);
        }
        auto node = out.members.emplace_hint(hint, std::piecewise_construct, std::forward_as_tuple(key),
                                             std::forward_as_tuple());
        parseValueInto(node->second, depth + 1);
        skipWhitespace();
        if (pos_ < text_.size() && text_[pos_] == '}') {
            ++pos_;
            return;
        }
        require(',');
    }
}

}  // namespace sonnarius
