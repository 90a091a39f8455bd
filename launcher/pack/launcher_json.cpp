/*
 * Turns text into a JsonValue tree and back, and offers the lookups with which the document
 * builders read such trees. Reading hands the bytes to the shared reader template, configured at
 * compile time by one constant that holds the syntax rules, the fault messages and the function
 * that words an error. Writing walks the tree recursively and appends to the caller's string, so
 * text already in it stays. The lookups answer a missing member and a value of the wrong kind
 * alike, without throwing.
 */
#include "launcher/pack/launcher_json.h"

#include <cmath>

#include "common/char_codes.h"
#include "common/json_reader.h"
#include "common/number_text.h"

namespace sonnarius::pack {

namespace {

std::string describeLauncherJsonFault(std::size_t offset, std::string_view message) {
    std::string what = "Invalid JSON at byte " + std::to_string(offset) + ": ";
    what += message;
    return what;
}

// The launcher's rules: the standard's blanks only, no leading zeros, strings of UTF-8, a \u
// escape's digits taken one by one, and a fault placed at the byte where it was found.
constexpr JsonRules kLauncherJsonRules{
    .isBlank = isJsonBlank,
    .takesSeparators = false,
    .escapes = JsonEscapeReading::DigitsTakenMarkInPlace,
    .keepsUnderflow = false,
    .refusesLeadingZero = true,
    .checksUtf8 = true,
    .asciiEscapesOnly = false,
    .namesDuplicateKey = false,
    .messages = jsonFaultTexts({
        {JsonFault::TooDeep, "JSON nesting too deep"},
        {JsonFault::EndBeforeValue, "Unexpected end of file"},
        {JsonFault::UnknownValue, "Unknown value"},
        {JsonFault::UnknownLiteral, "Invalid literal"},
        {JsonFault::MissingDigit, "Expected digit"},
        {JsonFault::LeadingZero, "Leading zero"},
        {JsonFault::BadNumber, "Invalid or out-of-range number"},
        {JsonFault::BadFraction, "Expected fractional digits"},
        {JsonFault::BadExponent, "Expected exponent digits"},
        {JsonFault::NotFinite, "Invalid or out-of-range number"},
        {JsonFault::EndInString, "Unterminated string"},
        {JsonFault::ControlInString, "Unescaped control character"},
        {JsonFault::InvalidUtf8, "Invalid UTF-8"},
        {JsonFault::EndInEscape, "Truncated string escape"},
        {JsonFault::UnknownEscape, "Invalid string escape"},
        {JsonFault::EndInUnicode, "Truncated Unicode escape"},
        {JsonFault::BadUnicodeDigit, "Invalid Unicode escape"},
        {JsonFault::MissingLowSurrogate, "Missing low surrogate"},
        {JsonFault::BadLowSurrogate, "Invalid low surrogate"},
        {JsonFault::UnpairedLowSurrogate, "Unexpected low surrogate"},
        {JsonFault::EndBeforeKey, "Expected object key"},
        {JsonFault::KeyExpected, "Expected object key"},
        {JsonFault::EndBeforeColon, "Unexpected character"},
        {JsonFault::ColonExpected, "Unexpected character"},
        {JsonFault::EndInArray, "Unexpected character"},
        {JsonFault::ArraySeparator, "Unexpected character"},
        {JsonFault::EndInObject, "Unexpected character"},
        {JsonFault::ObjectSeparator, "Unexpected character"},
        {JsonFault::DuplicateKey, "Duplicate object key"},
        {JsonFault::Trailing, "Trailing data"},
    }),
    .describe = describeLauncherJsonFault,
};

using LauncherJsonReader = JsonReader<JsonValue, kLauncherJsonRules>;
// Ties the limit published in the header to the one the reader enforces; changing either alone
// stops the build.
static_assert(LauncherJsonReader::kMaxDepth == kLauncherJsonMaxDepth);

void writeNumber(std::string& out, double v) {
    if (!std::isfinite(v)) {
        // JSON has no notation for infinity or NaN, so 0 stands in to keep the text parseable.
        out += '0';
    } else if (std::fabs(v) < 1e15 && v == std::trunc(v)) {
        out += formatFixed(v, 0);  // keeps the sign of negative zero
    } else {
        // Seventeen significant digits are enough for any double to read back as the same value,
        // at the price of longer texts: 0.1 is written as 0.10000000000000001.
        out += formatGeneral(v, 17);
    }
}

}  // namespace

JsonValue parseJsonText(const char* text, std::size_t length) {
    return LauncherJsonReader(std::string_view(text, length)).readDocument();
}

void writeJsonString(std::string& out, std::string_view bytes) {
    static const char kHex[] = "0123456789abcdef";
    out += '"';
    for (const char ch : bytes) {
        // Where char is signed, bytes from 0x80 up are negative and would pass for control
        // characters below; the cast keeps them out, so UTF-8 sequences go through whole.
        const auto c = static_cast<unsigned char>(ch);
        if (c < 0x20) {
            out += "\\u00";
            // The high half of the byte comes first: 0x1f gives 1 and then f. Two digits suffice,
            // as these bytes are below 0x20.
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

// Recurses once per nesting level, so stack use grows with the depth of the tree.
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

// The pointer leads into value and is good only while that tree lives and the member stays in it.
// A member holding a JSON null is found like any other, so non-null does not mean usable content.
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
    // NaN needs the isfinite test, because its comparison with the limit is false. Exactly 2^63
    // still passes.
    if (!std::isfinite(v) || std::fabs(v) > kLimit) return "0";
    const double rounded = std::round(v);  // halves away from zero
    // Catches small negatives too: -0.4 rounds to negative zero, which would otherwise be written
    // with a minus sign and no longer match "0".
    if (rounded == 0.0) return "0";
    return formatFixed(rounded, 0);
}

}  // namespace sonnarius::pack
