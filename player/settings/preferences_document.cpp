#include "player/settings/preferences_document.h"
#include "common/document_text.h"
#include "common/shown_name.h"

#include <array>
#include <stdexcept>
#include <system_error>

#include "common/char_codes.h"
#include "common/json_escape.h"
#include "common/json_reader.h"
#include "common/json_value.h"
#include "platform/atomic_file.h"
#include "platform/regular_file.h"
#include "platform/run_files.h"

namespace sonnarius::settings {

namespace {

[[noreturn]] void fail(const char* message) { throw std::runtime_error(message); }

std::string describeAsIs(std::size_t, std::string_view message) { return std::string(message); }
std::string describeAtOffset(std::size_t offset, std::string_view message) {
    return std::string(message) + " (at offset " + std::to_string(offset) + ")";
}

// A document's own words for the faults of its record; the faults inside a string are worded alike
// in both documents.
struct RecordWords {
    std::string_view end;        // the text ends inside the record
    std::string_view invalid;    // a byte that cannot start what belongs there
    std::string_view duplicate;  // a key of the value map twice
    std::string_view malformed;  // no comma or closing brace after a member of the value map
    std::string_view nonAscii;   // a \u escape above 0x7F
    std::string_view trailing;   // more than blanks after the record
};

consteval std::array<std::string_view, kJsonFaultCount> recordFaultTexts(const RecordWords& w) {
    return jsonFaultTexts({
        {JsonFault::TooDeep, w.invalid},
        {JsonFault::EndBeforeValue, w.end},
        {JsonFault::UnknownValue, w.invalid},
        {JsonFault::UnknownLiteral, w.invalid},
        {JsonFault::MissingDigit, w.invalid},
        {JsonFault::BadNumber, w.invalid},
        {JsonFault::BadFraction, w.invalid},
        {JsonFault::BadExponent, w.invalid},
        {JsonFault::NotFinite, w.invalid},
        {JsonFault::EndInString, "Unterminated JSON string"},
        {JsonFault::ControlInString, "Invalid control character in JSON"},
        {JsonFault::EndInEscape, "Truncated JSON escape"},
        {JsonFault::UnknownEscape, "Invalid JSON escape"},
        {JsonFault::NonAsciiEscape, w.nonAscii},
        {JsonFault::EndInUnicode, "Truncated Unicode escape"},
        {JsonFault::BadUnicodeDigit, "Invalid JSON escape"},
        {JsonFault::EndBeforeKey, w.end},
        {JsonFault::KeyExpected, w.invalid},
        {JsonFault::EndBeforeColon, w.end},
        {JsonFault::ColonExpected, w.invalid},
        {JsonFault::EndInArray, w.end},
        {JsonFault::ArraySeparator, w.invalid},
        {JsonFault::EndInObject, w.end},
        {JsonFault::ObjectSeparator, w.malformed},
        {JsonFault::DuplicateKey, w.duplicate},
        {JsonFault::Trailing, w.trailing},
    });
}

// The rules of both documents: isspace's blanks, \u escapes up to 0x7F, room for an escape's four
// digits checked at the first. The JSON reader reads only their strings and blanks; RecordReader
// reads the braces, colons and commas (a comma or brace taken before it is judged, a colon judged
// where it stands), so the rules of separators and numbers are never used.
constexpr JsonRules recordRules(const std::array<std::string_view, kJsonFaultCount>& messages,
                                std::string (*describe)(std::size_t, std::string_view)) {
    return {
        .isBlank = isAsciiSpace,
        .takesSeparators = false,
        .escapes = JsonEscapeReading::LooksAhead,
        .keepsUnderflow = false,
        .refusesLeadingZero = false,
        .checksUtf8 = false,
        .asciiEscapesOnly = true,
        .namesDuplicateKey = false,
        .messages = messages,
        .describe = describe,
    };
}

// The organ preferences: fixed messages.
constexpr JsonRules kPreferencesRules = recordRules(
    recordFaultTexts({.end = "Unexpected end of organ preferences",
                      .invalid = "Invalid organ preferences JSON",
                      .duplicate = "Duplicate organ-preference key",
                      .malformed = "Malformed organ-preferences map",
                      .nonAscii = "Unexpected non-ASCII Unicode escape in organ preferences",
                      .trailing = "Incomplete organ preferences"}),
    describeAsIs);
// The setter file's: worded for it, saying where in the file the reader stopped.
constexpr JsonRules kSetterFileRules = recordRules(
    recordFaultTexts({.end = "the setter file ends before its object does",
                      .invalid = "the setter file is not valid JSON",
                      .duplicate = "the setter file names a key twice",
                      .malformed = "the setter file's object is malformed",
                      .nonAscii = "the setter file holds a \\u escape above 0x7F",
                      .trailing = "the setter file holds more after its object"}),
    describeAtOffset);

// The walk of a fixed record over the JSON reader, which reads its strings and skips its blanks.
template <const JsonRules& rules>
class RecordReader {
public:
    explicit RecordReader(std::string_view text) : json_(text) {}

    // The next non-blank byte, not taken; the end of the text fails with `atEnd`.
    char next(JsonFault atEnd) {
        json_.skipWhitespace();
        if (json_.atEnd()) json_.fail(atEnd);
        return json_.peek();
    }

    bool onlyWhitespaceLeft() {
        json_.skipWhitespace();
        return json_.atEnd();
    }
    // What follows the record, from the first byte that is no blank, and where it begins.
    std::string_view rest(std::string_view text) const { return text.substr(json_.offset()); }
    std::size_t offset() const { return json_.offset(); }

    void expect(char c, JsonFault atEnd, JsonFault wrong) {
        if (next(atEnd) != c) json_.fail(wrong);
        json_.skipByte();
    }
    void openObject() { expect('{', JsonFault::EndBeforeValue, JsonFault::UnknownValue); }
    void colon() { expect(':', JsonFault::EndBeforeColon, JsonFault::ColonExpected); }

    // After '{': true, and the brace taken, when the object ends here.
    bool closesHere() {
        if (next(JsonFault::EndBeforeKey) != '}') return false;
        json_.skipByte();
        return true;
    }

    // The byte after a member, taken: '}', ',' or what the caller refuses.
    char separator() {
        const char c = next(JsonFault::EndInObject);
        json_.skipByte();
        return c;
    }

    std::string readKey() { return readString(JsonFault::EndBeforeKey, JsonFault::KeyExpected); }
    std::string readStringValue() { return readString(JsonFault::EndBeforeValue, JsonFault::UnknownValue); }

    // Bare decimal digits.
    int readInteger(const char* notInteger) {
        next(JsonFault::EndBeforeValue);
        long long value = 0;
        bool any = false;
        while (!json_.atEnd() && isAsciiDigit(json_.peek())) {
            value = value * 10 + (json_.peek() - '0');
            if (value > 2147483647LL) throw std::out_of_range("stoi argument out of range");
            json_.skipByte();
            any = true;
        }
        if (!any) json_.fail(notInteger);
        return static_cast<int>(value);
    }

    // An object of string values; a key twice is refused.
    PreferenceValues readValueMap() {
        openObject();
        PreferenceValues map;
        if (closesHere()) return map;
        for (;;) {
            std::string key = readKey();
            colon();
            std::string value = readStringValue();
            if (!map.emplace(std::move(key), std::move(value)).second) json_.fail(JsonFault::DuplicateKey);
            const char c = separator();
            if (c == '}') return map;
            if (c != ',') json_.fail(JsonFault::ObjectSeparator);
        }
    }

private:
    std::string readString(JsonFault atEnd, JsonFault wrong) {
        expect('"', atEnd, wrong);
        std::string out;
        json_.parseStringBody(out);
        return out;
    }

    JsonReader<JsonValue, rules> json_;
};

}  // namespace

PreferenceValues parseFlatStringMap(std::string_view text) {
    RecordReader<kSetterFileRules> reader(text);
    PreferenceValues values = reader.readValueMap();
    // What follows is said, printable, with where it begins.
    if (!reader.onlyWhitespaceLeft())
        throw std::runtime_error(std::string(kSetterFileRules.messages[static_cast<std::size_t>(JsonFault::Trailing)]) +
                                 ": " + quotedText(reader.rest(text), 40) + " (at offset " +
                                 std::to_string(reader.offset()) + ")");
    return values;
}

PreferenceValues parsePreferencesDocument(std::string_view text, std::string_view formatName, std::string_view organId,
                                          bool checkOrganId) {
    RecordReader<kPreferencesRules> reader(text);
    reader.openObject();
    bool haveFormat = false;
    bool haveVersion = false;
    bool haveOrganId = false;
    bool haveValues = false;
    PreferenceValues values;
    for (;;) {
        if (reader.closesHere()) break;  // an empty object, or after a trailing comma
        const std::string key = reader.readKey();
        reader.colon();
        if (key == "format") {
            const std::string format = reader.readStringValue();
            if (haveFormat || format != formatName) fail("Wrong format");
            haveFormat = true;
        } else if (key == "schemaVersion") {
            const int version = reader.readInteger("Expected integer in organ preferences");
            if (haveVersion || version != 1) fail("Unsupported preferences version");
            haveVersion = true;
        } else if (key == "organId") {
            const std::string id = reader.readStringValue();
            if (haveOrganId || (checkOrganId && id != organId)) fail("Preferences belong to another organ");
            haveOrganId = true;
        } else if (key == "values") {
            if (haveValues) fail("Duplicate values");
            values = reader.readValueMap();
            haveValues = true;
        } else {
            throw std::runtime_error("Unexpected organ-preferences property: " + key);
        }
        const char c = reader.separator();
        if (c == '}') break;
        if (c != ',') fail("Malformed preferences document");
    }
    // What was found after the record is said, printable: the file may have been cut and joined.
    if (!reader.onlyWhitespaceLeft())
        throw std::runtime_error("Incomplete organ preferences: " + quotedText(reader.rest(text), 40) +
                                 " after the record (at offset " + std::to_string(reader.offset()) + ")");
    if (!(haveFormat && haveVersion && haveOrganId && haveValues)) fail("Incomplete organ preferences");
    return values;
}

std::string formatPreferencesDocument(std::string_view organId, const PreferenceValues& values,
                                      std::string_view formatName) {
    std::string out = "{\n";
    out += "  \"format\": \"" + escapeJsonString(formatName) + "\",\n";
    out += "  \"schemaVersion\": 1,\n";
    out += "  \"organId\": \"" + escapeJsonString(organId) + "\",\n";
    out += "  \"values\": {\n";
    std::size_t left = values.size();
    for (const auto& [key, text] : values) {
        out += "    \"" + escapeJsonString(key) + "\": \"" + escapeJsonString(text) + "\"";
        out += --left > 0 ? ",\n" : "\n";
    }
    out += "  }\n}\n";
    return out;
}

PreferenceValues readPreferencesFile(const std::filesystem::path& path, std::string_view organId,
                                     std::string_view formatName, bool checkOrganId) {
    if (path.empty()) return {};
    // Read by the run and saved only by its store: no other file the run writes takes its place.
    platform::noteDocument("the organ's preferences ", path, kPreferencesKeeper);
    std::error_code ec;
    const std::filesystem::file_status status = std::filesystem::status(path, ec);
    if (status.type() == std::filesystem::file_type::not_found) return {};
    // Anything else that cannot be read whole (a failed look-up, a folder) may still hold a good
    // document: the caller must not write a fresh one over it.
    if (ec || status.type() != std::filesystem::file_type::regular)
        throw PreferencesReadError("Cannot open organ preferences");
    // Never waited on: a FIFO put in its place since the look above is refused, not read.
    std::string text;
    switch (platform::readTextDocument(path, kMaxPreferencesFileBytes, text)) {
        case platform::DocumentRead::ok: break;
        case platform::DocumentRead::tooLarge: fail("Organ preferences exceed maximum size");
        case platform::DocumentRead::otherEncoding:
            throw std::runtime_error(documentEncodingRefusal(text));
        case platform::DocumentRead::cannotOpen:
        case platform::DocumentRead::notRegular:
        case platform::DocumentRead::readFailed: throw PreferencesReadError("Cannot open organ preferences");
    }
    return parsePreferencesDocument(text, formatName, organId, checkOrganId);
}

std::string writePreferencesFile(const std::filesystem::path& path, std::string_view organId,
                                 const PreferenceValues& values, std::string_view formatName) {
    if (path.empty() || organId.empty()) return "no organ preferences are bound";
    std::error_code ec;
    if (path.has_parent_path()) {
        std::filesystem::create_directories(path.parent_path(), ec);
        if (ec) return "cannot create the folder " + shownName(path.parent_path()) + ": " + ec.message();
    }
    const std::string document = formatPreferencesDocument(organId, values, formatName);
    // A document the reader would refuse as too large would be set aside as damaged at the next start.
    if (document.size() > kMaxPreferencesFileBytes)
        return "cannot write " + shownName(path) + ": the organ preferences would hold " + std::to_string(document.size()) +
               " bytes, more than the " + std::to_string(kMaxPreferencesFileBytes) + " they may";
    return platform::writeFileAtomically(path, document, platform::OutputOptions{{}, kPreferencesKeeper});
}

}  // namespace sonnarius::settings
