#include "player/organ/organ_json.h"

#include <locale.h>
#include <charconv>
#include <cmath>
#include <cstdlib>
#include <stdexcept>
#include <type_traits>

#include "common/char_codes.h"

namespace sonnarius::organ {

static_assert(std::is_nothrow_move_constructible_v<OrganJsonValue>);

namespace {
constexpr int kMaxDepth = 128;

constexpr bool isOrganSpace(char c) { return c == ' ' || c == '\n' || c == '\r' || c == '\t'; }

// strtod in the "C" locale: overflow gives infinity, underflow 0 or a subnormal.
double strtodClassic(const std::string& digits) {
    static const locale_t classic = newlocale(LC_ALL_MASK, "C", static_cast<locale_t>(nullptr));
    return strtod_l(digits.c_str(), nullptr, classic);
}

bool asInt(const OrganJsonValue& v, int& out) {
    if (v.kind != JsonKind::Number || !std::isfinite(v.number) || std::trunc(v.number) != v.number) return false;
    if (v.number < -2147483648.0 || v.number > 2147483647.0) return false;
    out = static_cast<int>(v.number);
    return true;
}

const OrganJsonValue& sharedNull() {
    static const OrganJsonValue value;
    return value;
}
}  // namespace

const OrganJsonValue& OrganJsonValue::member(const std::string& key) const {
    if (kind != JsonKind::Object) return sharedNull();
    auto it = members.find(key);
    return it == members.end() ? sharedNull() : it->second;
}

const std::vector<OrganJsonValue>& OrganJsonValue::items() const {
    static const std::vector<OrganJsonValue> empty;
    return kind == JsonKind::Array ? elements : empty;
}

int OrganJsonValue::requireInt(const std::string& key) const {
    int value = 0;
    if (!asInt(member(key), value)) throw std::runtime_error("Organ JSON: missing/invalid integer '" + key + "'");
    return value;
}

std::string OrganJsonValue::requireString(const std::string& key) const {
    const OrganJsonValue& v = member(key);
    if (v.kind != JsonKind::String || v.text.empty())
        throw std::runtime_error("Organ JSON: missing/invalid '" + key + "'");
    return v.text;
}

std::string OrganJsonValue::stringOr(const std::string& defaultValue) const {
    return kind == JsonKind::String ? text : defaultValue;
}

int OrganJsonValue::intOr(int defaultValue) const {
    int value = 0;
    return asInt(*this, value) ? value : defaultValue;
}

void OrganJsonReader::fail(std::string_view message) const {
    std::string what = "Organ JSON byte " + std::to_string(pos_) + ": ";
    what += message;
    throw std::runtime_error(what);
}

char OrganJsonReader::next() {
    if (pos_ >= bytes_.size()) fail("unexpected EOF");
    return bytes_[pos_++];
}

void OrganJsonReader::skipWhitespace() {
    while (pos_ < bytes_.size() && isOrganSpace(bytes_[pos_])) ++pos_;
}

OrganJsonValue OrganJsonReader::parseDocument() {
    OrganJsonValue root;
    parseValue(root, 0);
    skipWhitespace();
    if (pos_ != bytes_.size()) fail("trailing bytes");
    return root;
}

void OrganJsonReader::parseValue(OrganJsonValue& out, int depth) {
    if (depth > kMaxDepth) fail("too deeply nested");
    skipWhitespace();
    if (pos_ >= bytes_.size()) fail("empty value");
    char c = bytes_[pos_];
    switch (c) {
        case '"':
            out.kind = JsonKind::String;
            parseString(out.text);
            return;
        case '[':
            ++pos_;
            parseArray(out, depth);
            return;
        case '{':
            ++pos_;
            parseObject(out, depth);
            return;
        case 't':
        case 'f':
        case 'n': parseLiteral(out); return;
        default:
            if (c != '-' && !isAsciiDigit(c)) fail("unknown value");
            parseNumber(out);
            return;
    }
}

void OrganJsonReader::parseLiteral(OrganJsonValue& out) {
    std::string_view taken = bytes_.substr(pos_, bytes_[pos_] == 'f' ? 5 : 4);
    if (taken == "true") {
        out.kind = JsonKind::Bool;
        out.boolean = true;
    } else if (taken == "false") {
        out.kind = JsonKind::Bool;
        out.boolean = false;
    } else if (taken == "null") {
        out.kind = JsonKind::Null;
    } else {
        fail("unknown literal");
    }
    pos_ += taken.size();
}

void OrganJsonReader::parseNumber(OrganJsonValue& out) {
    const std::size_t start = pos_;
    switch (scanJsonNumber(bytes_, pos_)) {
        case JsonNumberFault::none: break;
        case JsonNumberFault::integer: fail("bad number");
        case JsonNumberFault::fraction: fail("bad fraction");
        case JsonNumberFault::exponent: fail("bad exponent");
    }
    const char* first = bytes_.data() + start;
    const char* last = bytes_.data() + pos_;
    double value = 0.0;
    auto [end, ec] = std::from_chars(first, last, value);
    if (ec == std::errc::result_out_of_range) {
        // Rare: let strtod decide between overflow (refused) and underflow (kept silently).
        value = strtodClassic(std::string(first, last));
    } else if (ec != std::errc() || end != last) {
        fail("bad number");
    }
    if (!std::isfinite(value)) fail("non-finite number");
    out.kind = JsonKind::Number;
    out.number = value;
}

unsigned OrganJsonReader::parseHex4() {
    unsigned value = 0;
    for (int i = 0; i < 4; ++i) {
        int digit = hexDigitValue(next());
        if (digit < 0) fail("bad unicode escape");
        value = value * 16 + static_cast<unsigned>(digit);
    }
    return value;
}

void OrganJsonReader::parseString(std::string& out) {
    skipWhitespace();
    if (pos_ >= bytes_.size()) fail("unexpected EOF");
    if (bytes_[pos_] != '"') fail("string expected");
    ++pos_;
    const std::size_t size = bytes_.size();
    const char* data = bytes_.data();
    for (;;) {
        std::size_t runStart = pos_;
        while (pos_ < size) {
            unsigned char b = static_cast<unsigned char>(data[pos_]);
            if (b == '"' || b == '\\' || b < 0x20) break;
            ++pos_;
        }
        out.append(data + runStart, pos_ - runStart);
        unsigned char b = static_cast<unsigned char>(next());
        if (b == '"') return;
        if (b < 0x20) fail("control character in string");
        char e = next();
        if (const int v = shortJsonEscapeValue(e); v >= 0) {
            out.push_back(static_cast<char>(v));
            continue;
        }
        switch (e) {
            case 'u': {
                unsigned cp = parseHex4();
                if (cp >= 0xD800 && cp <= 0xDBFF) {
                    char backslash = next();
                    char u = next();
                    if (backslash != '\\' || u != 'u') fail("missing low surrogate");
                    unsigned low = parseHex4();
                    if (low < 0xDC00 || low > 0xDFFF) fail("bad low surrogate");
                    cp = 0x10000 + (cp - 0xD800) * 1024 + (low - 0xDC00);
                } else if (cp >= 0xDC00 && cp <= 0xDFFF) {
                    fail("unpaired low surrogate");
                }
                appendUtf8(out, cp);
                break;
            }
            default: fail("invalid string escape");
        }
    }
}

void OrganJsonReader::parseArray(OrganJsonValue& out, int depth) {
    out.kind = JsonKind::Array;
    skipWhitespace();
    if (pos_ < bytes_.size() && bytes_[pos_] == ']') {
        ++pos_;
        return;
    }
    for (;;) {
        parseValue(out.elements.emplace_back(), depth + 1);
        skipWhitespace();
        char c = next();
        if (c == ']') return;
        if (c != ',') fail("expected , or ]");
    }
}

void OrganJsonReader::parseObject(OrganJsonValue& out, int depth) {
    out.kind = JsonKind::Object;
    skipWhitespace();
    if (pos_ < bytes_.size() && bytes_[pos_] == '}') {
        ++pos_;
        return;
    }
    std::string key;
    for (;;) {
        key.clear();
        parseString(key);
        skipWhitespace();
        if (next() != ':') fail("expected ':'");
        auto hint = out.members.lower_bound(key);
        if (hint != out.members.end() && hint->first == key) {
            OrganJsonValue ignored;
            parseValue(ignored, depth + 1);
            fail("duplicate JSON property");
        }
        auto node = out.members.emplace_hint(hint, std::piecewise_construct, std::forward_as_tuple(key),
                                             std::forward_as_tuple());
        parseValue(node->second, depth + 1);
        skipWhitespace();
        char c = next();
        if (c == '}') return;
        if (c != ',') fail("expected , or }");
    }
}

}  // namespace sonnarius::organ
