#pragma once
#include <cstddef>
#include <string>
#include <string_view>

#include "common/char_codes.h"
#include "common/json_reader.h"
#include "common/json_value.h"

namespace sonnarius {

// "<message> at JSON offset <n>".
std::string describeJsonFault(std::size_t offset, std::string_view message);

// The generic document: whitespace is what isspace() accepts in the "C" locale (VT and FF
// included); a fault names the byte offset where it was found, and a duplicate key by name.
inline constexpr JsonRules kJsonRules{
    .isBlank = isAsciiSpace,
    .takesSeparators = false,
    .escapes = JsonEscapeReading::LooksAhead,
    .keepsUnderflow = false,
    .refusesLeadingZero = false,
    .checksUtf8 = false,
    .asciiEscapesOnly = false,
    .namesDuplicateKey = true,
    .messages = jsonFaultTexts({
        {JsonFault::TooDeep, "JSON nesting too deep"},
        {JsonFault::EndBeforeValue, "Unexpected end of JSON"},
        {JsonFault::UnknownValue, "Invalid JSON token"},
        {JsonFault::UnknownLiteral, "Invalid literal"},
        {JsonFault::MissingDigit, "Invalid number"},
        {JsonFault::BadNumber, "Invalid number"},
        {JsonFault::BadFraction, "Invalid fraction"},
        {JsonFault::BadExponent, "Invalid exponent"},
        {JsonFault::NotFinite, "Number not finite"},
        {JsonFault::EndInString, "Unterminated string"},
        {JsonFault::ControlInString, "Control character in string"},
        {JsonFault::EndInEscape, "Incomplete escape"},
        {JsonFault::UnknownEscape, "Unknown escape"},
        {JsonFault::EndInUnicode, "Truncated Unicode escape"},
        {JsonFault::BadUnicodeDigit, "Invalid Unicode escape"},
        {JsonFault::MissingLowSurrogate, "Unpaired high surrogate"},
        {JsonFault::BadLowSurrogate, "Invalid low surrogate"},
        {JsonFault::UnpairedLowSurrogate, "Unpaired low surrogate"},
        {JsonFault::EndBeforeKey, "Expected object key"},
        {JsonFault::KeyExpected, "Expected object key"},
        {JsonFault::EndBeforeColon, "Expected ':'"},
        {JsonFault::ColonExpected, "Expected ':'"},
        {JsonFault::EndInArray, "Expected ','"},
        {JsonFault::ArraySeparator, "Expected ','"},
        {JsonFault::EndInObject, "Expected ','"},
        {JsonFault::ObjectSeparator, "Expected ','"},
        {JsonFault::DuplicateKey, "Duplicate JSON key"},
        {JsonFault::Trailing, "Trailing JSON content"},
    }),
    .describe = describeJsonFault,
};

// The whole document as one value. Failures throw std::runtime_error
// "<message> at JSON offset <n>", n being the byte offset where the fault was found.
JsonValue parseJson(const std::string& text);

// The generic reader, for callers that read one value and check what follows themselves:
// parseValue(0), then skipWhitespace() and the same trailing check as parseJson.
class JsonParser : public JsonReader<JsonValue, kJsonRules> {
public:
    explicit JsonParser(const std::string& text) : JsonReader(text) {}
    JsonParser(std::string&&) = delete;  // holds a reference to the caller's text
};

extern template class JsonReader<JsonValue, kJsonRules>;

}  // namespace sonnarius
