#pragma once
#include <cstddef>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "common/char_codes.h"
#include "common/json_reader.h"
#include "common/json_value.h"

namespace sonnarius::organ {

// A value of the organ project document. Same members as JsonValue, but a type of its own:
// only OrganJsonReader builds it, and its accessors are lenient (the loader's defaults).
struct OrganJsonValue {
    JsonKind kind = JsonKind::Null;
    bool boolean = false;
    double number = 0.0;
    std::string text;
    std::vector<OrganJsonValue> elements;
    std::map<std::string, OrganJsonValue> members;

    OrganJsonValue() = default;
    OrganJsonValue(const OrganJsonValue&) = default;
    OrganJsonValue& operator=(const OrganJsonValue&) = default;
    OrganJsonValue(OrganJsonValue&&) noexcept = default;
    OrganJsonValue& operator=(OrganJsonValue&&) noexcept = default;

    // The member, or a shared null value when this is no object or has no such member.
    const OrganJsonValue& member(const std::string& key) const;
    // The elements of an array, or a shared empty list for any other kind.
    const std::vector<OrganJsonValue>& items() const;
    // The member as a finite integral number in the int32 range, else throws
    // "Organ JSON: missing/invalid integer '<key>'".
    int requireInt(const std::string& key) const;
    // The member's text when it is a non-empty string, else throws "Organ JSON: missing/invalid '<key>'".
    std::string requireString(const std::string& key) const;
    // This value's text when it is a string (empty included), else the default.
    std::string stringOr(const std::string& defaultValue) const;
    // This value as int under requireInt's conditions, else the default.
    int intOr(int defaultValue) const;
};

// "Organ JSON byte <n>: <message>".
std::string describeOrganJsonFault(std::size_t offset, std::string_view message);

// The organ project's rules: whitespace is space, LF, CR and tab only; a separator or escape byte
// is taken before it is judged, and a missing one is "unexpected EOF"; a number too small for a
// double reads as 0 or a subnormal.
inline constexpr JsonRules kOrganJsonRules{
    .isBlank = isJsonBlank,
    .takesSeparators = true,
    .escapes = JsonEscapeReading::TakesEach,
    .keepsUnderflow = true,
    .refusesLeadingZero = false,
    .checksUtf8 = false,
    .asciiEscapesOnly = false,
    .namesDuplicateKey = false,
    .messages = jsonFaultTexts({
        {JsonFault::TooDeep, "too deeply nested"},
        {JsonFault::EndBeforeValue, "empty value"},
        {JsonFault::UnknownValue, "unknown value"},
        {JsonFault::UnknownLiteral, "unknown literal"},
        {JsonFault::MissingDigit, "bad number"},
        {JsonFault::BadNumber, "bad number"},
        {JsonFault::BadFraction, "bad fraction"},
        {JsonFault::BadExponent, "bad exponent"},
        {JsonFault::NotFinite, "non-finite number"},
        {JsonFault::EndInString, "unexpected EOF"},
        {JsonFault::ControlInString, "control character in string"},
        {JsonFault::EndInEscape, "unexpected EOF"},
        {JsonFault::UnknownEscape, "invalid string escape"},
        {JsonFault::EndInUnicode, "unexpected EOF"},
        {JsonFault::BadUnicodeDigit, "bad unicode escape"},
        {JsonFault::MissingLowSurrogate, "missing low surrogate"},
        {JsonFault::BadLowSurrogate, "bad low surrogate"},
        {JsonFault::UnpairedLowSurrogate, "unpaired low surrogate"},
        {JsonFault::EndBeforeKey, "unexpected EOF"},
        {JsonFault::KeyExpected, "string expected"},
        {JsonFault::EndBeforeColon, "unexpected EOF"},
        {JsonFault::ColonExpected, "expected ':'"},
        {JsonFault::EndInArray, "unexpected EOF"},
        {JsonFault::ArraySeparator, "expected , or ]"},
        {JsonFault::EndInObject, "unexpected EOF"},
        {JsonFault::ObjectSeparator, "expected , or }"},
        {JsonFault::DuplicateKey, "duplicate JSON property"},
        {JsonFault::Trailing, "trailing bytes"},
    }),
    .describe = describeOrganJsonFault,
};

// The reader of the organ project document. Failures throw "Organ JSON byte <n>: <message>".
class OrganJsonReader : public JsonReader<OrganJsonValue, kOrganJsonRules> {
public:
    explicit OrganJsonReader(std::string_view bytes) : JsonReader(bytes) {}

    OrganJsonValue parseDocument() { return readDocument(); }
};

}  // namespace sonnarius::organ

namespace sonnarius {
extern template class JsonReader<organ::OrganJsonValue, organ::kOrganJsonRules>;
}  // namespace sonnarius
