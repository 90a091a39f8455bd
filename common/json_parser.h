#pragma once
#include <cstddef>
#include <string>
#include <string_view>

#include "common/json_value.h"

namespace sonnarius {

// The whole document as one value. Failures throw std::runtime_error
// "<message> at JSON offset <n>", n being the byte offset where the fault was found.
JsonValue parseJson(const std::string& text);

// The generic reader, for callers that read one value and check what follows themselves:
// parseValue(0), then skipWhitespace() and the same trailing check as parseJson.
class JsonParser {
public:
    explicit JsonParser(const std::string& text) : text_(text) {}
    JsonParser(std::string&&) = delete;  // holds a reference to the caller's text

    JsonValue parseValue(int depth);
    void parseValueInto(JsonValue& out, int depth);
    // Whitespace is what isspace() accepts in the "C" locale (VT and FF included).
    void skipWhitespace();
    bool atEnd() const { return pos_ >= text_.size(); }
    std::size_t offset() const { return pos_; }
    [[noreturn]] void fail(std::string_view message) const;

private:
    void parseString(std::string& out);
    void parseNumber(JsonValue& out);
    void parseArray(JsonValue& out, int depth);
    void parseObject(JsonValue& out, int depth);
    void parseLiteral(JsonValue& out);
    unsigned parseHex4();
    void require(char c);

    const std::string& text_;
    std::size_t pos_ = 0;
};

}  // namespace sonnarius
