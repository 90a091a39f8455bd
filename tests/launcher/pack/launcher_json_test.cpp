// The launcher's JSON reader and writer: its own whitespace, depth and error rules (not the
// player's), compact sorted output and the identifier text.
#include <gtest/gtest.h>

#include <clocale>
#include <cmath>
#include <limits>
#include <string>

#include "launcher/pack/launcher_json.h"
#include "tests/support/common/error_text.h"

using namespace sonnarius;
using namespace sonnarius::pack;

namespace {

// Pins down the launcher's JSON reader, writer and lookup helpers by exact text. Bad input goes
// through errorOf, which returns the message of the exception the parser throws, so both wording
// and byte position are fixed. Good input is parsed and then either inspected directly or turned
// back into text by written. The last tests cover member lookup and the identifier text that lets
// a number and a string name the same thing.
std::string errorOf(const std::string& text) {
    return fixtures::errorText([&] { parseJsonText(text); });
}

std::string written(const JsonValue& v) {
    std::string out;
    writeJsonValue(out, v);
    return out;
}

// Builds arrays inside arrays with inner in the innermost one. Each bracket is one byte, so inner
// starts at byte number depth, which is where the nesting errors below get their positions.
std::string nested(int depth, const std::string& inner) {
    return std::string(static_cast<std::size_t>(depth), '[') + inner + std::string(static_cast<std::size_t>(depth), ']');
}

}  // namespace

TEST(LauncherJson, EachErrorNamesItsMessageAndTheByteWhereItWasFound) {
    struct Row {
        std::string text;
        std::size_t at;
        std::string message;
    };
    const std::string bom = "\xEF\xBB\xBF{}";
    // Positions count bytes from 0 and show where the parser stood when it gave up, which is not
    // always where the fault begins. Literals and bad UTF-8 are reported at their first byte, but
    // a number out of range at its end, a bad escape just after the wrong character, and a
    // duplicate key only after its value: byte 12 in the row with two "a" members, where the
    // second key starts at 7.
    const Row rows[] = {
        {"", 0, "Unexpected end of file"},
        {"  ", 2, "Unexpected end of file"},
        {bom, 0, "Unknown value (the text begins with a UTF-8 byte-order mark)"},
        {"\v1", 0, "Unknown value"},  // vertical tab is no whitespace here
        {"{} x", 3, "Trailing data"},
        {"01", 1, "Leading zero"},
        {"-", 1, "Expected digit"},
        {"-a", 1, "Expected digit"},
        {"1.", 2, "Expected fractional digits"},
        {"1e+", 3, "Expected exponent digits"},
        {"1E", 2, "Expected exponent digits"},
        {"1e400", 5, "Invalid or out-of-range number"},
        {"-1e-400", 7, "Invalid or out-of-range number"},  // not zero, too small for a double
        {"+1", 0, "Unknown value"},
        {".5", 0, "Unknown value"},
        {"NaN", 0, "Unknown value"},
        {"Infinity", 0, "Unknown value"},
        {"{\"a\":1,\"a\":2}", 12, "Duplicate object key"},
        {"[1,]", 3, "Unknown value"},
        {"{\"a\":1,}", 7, "Expected object key"},
        {"{1:2}", 1, "Expected object key"},
        {"{\"a\" 1}", 5, "Unexpected character"},
        {"{\"a\":1 \"b\":2}", 7, "Unexpected character"},
        {"[1 2]", 3, "Unexpected character"},
        {"[1", 2, "Unexpected character"},
        {"{\"a\"", 4, "Unexpected character"},
        {"tru", 0, "Invalid literal"},
        {"nul!", 0, "Invalid literal"},
        {"[falsy]", 1, "Invalid literal"},
        {"\"abc", 4, "Unterminated string"},
        {"\"a\tb\"", 3, "Unescaped control character"},
        {"\"\\", 2, "Truncated string escape"},
        {"\"\\x\"", 3, "Invalid string escape"},
        {"\"\\u12", 5, "Truncated Unicode escape"},
        {"\"\\u12G4\"", 6, "Invalid Unicode escape"},
        {"\"\\uD800\"", 7, "Missing low surrogate"},
        {"\"\\uD800\\x\"", 8, "Missing low surrogate"},
        {"\"\\uD800\\", 8, "Missing low surrogate"},
        {"\"\\uD800\\u0041\"", 13, "Invalid low surrogate"},
        {"\"\\uDC00\"", 7, "Unexpected low surrogate"},
        // Raw bytes that are not UTF-8 (a server's answer in another encoding): at the sequence's
        // first byte, whether it is a stray byte, cut short, too long a form, an encoded surrogate
        // (CESU) or above U+10FFFF; in a key as in a value.
        {"\"ok \xFF\"", 4, "Invalid UTF-8"},
        {"\"\xE9t\xE9\"", 1, "Invalid UTF-8"},
        {"\"a\x80\"", 2, "Invalid UTF-8"},
        {"\"\xC3\"", 1, "Invalid UTF-8"},
        {"\"\xC0\xAF\"", 1, "Invalid UTF-8"},
        {"\"\xE0\x80\xAF\"", 1, "Invalid UTF-8"},
        {"\"\xED\xA0\x80\xED\xB0\x80\"", 1, "Invalid UTF-8"},
        {"\"\xF4\x90\x80\x80\"", 1, "Invalid UTF-8"},
        {"\"\xE2\x82", 1, "Invalid UTF-8"},
        {"{\"detail\xFE\": 1}", 8, "Invalid UTF-8"},
        {nested(129, "1"), 129, "JSON nesting too deep"},
        // A member value too deep: reported before the blank in front of it.
        {nested(128, "{\"a\": 1}"), 133, "JSON nesting too deep"},
    };
    for (const Row& r : rows) {
        EXPECT_EQ(errorOf(r.text), "Invalid JSON at byte " + std::to_string(r.at) + ": " + r.message) << r.text;
    }
}

TEST(LauncherJson, ReadsValuesAtTheEdgesOfItsRules) {
    EXPECT_TRUE(parseJsonText("{} ").isObject());
    EXPECT_TRUE(parseJsonText(" \t\r\n[] \n").isArray());
    // The depth limit applies to values: one may have at most 128 containers around it. That is
    // why 129 brackets with nothing inside still parse, while the same brackets around a 1 are
    // refused in the test above.
    EXPECT_EQ(parseJsonText(nested(128, "1")).kind, JsonKind::Array);
    EXPECT_EQ(parseJsonText(nested(129, "")).kind, JsonKind::Array);  // the innermost array is empty

    const JsonValue negativeZero = parseJsonText("-0");
    EXPECT_EQ(negativeZero.number, 0.0);
    // Comparing with 0.0 cannot tell -0 from 0, so the sign bit is checked separately. The writer
    // relies on it to give "-0" back.
    EXPECT_TRUE(std::signbit(negativeZero.number));
    EXPECT_EQ(parseJsonText("1e-310").number, 1e-310);  // subnormal: representable, so accepted
    EXPECT_EQ(parseJsonText("1.7976931348623157e308").number, std::numeric_limits<double>::max());

    // The two surrogates join into one code point: 0x10000 + (0x3D << 10) + 0x200 = 0x1F600,
    // written as four UTF-8 bytes.
    EXPECT_EQ(parseJsonText("\"\\uD83D\\uDE00\"").text, "\xF0\x9F\x98\x80");
    // The length of 6 is given because the text ends in a real zero byte, where a plain C string
    // would stop: two bytes, three bytes, then the zero.
    EXPECT_EQ(parseJsonText("\"\\u00e9\\u20AC\\u0000\"").text, std::string("\xC3\xA9\xE2\x82\xAC\0", 6));
    EXPECT_EQ(parseJsonText("\"\\\"\\/\\\\\\b\\f\\n\\r\\t\"").text, "\"/\\\b\f\n\r\t");
    // UTF-8 of every length, up to the last code point, as it stands.
    EXPECT_EQ(parseJsonText("\"\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80\xF4\x8F\xBF\xBF\"").text,
              "\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80\xF4\x8F\xBF\xBF");

    const JsonValue object = parseJsonText("{\"b\": [true, null], \"a\": {\"\": false}}");
    ASSERT_EQ(object.members.size(), 2u);
    // Members are kept sorted by key and not in the order of the text, so "a" comes first although
    // "b" was read first. The empty key inside "a" is valid as well.
    EXPECT_EQ(object.members.begin()->first, "a");
}

TEST(LauncherJson, WritesCompactTextWithMembersInByteOrder) {
    EXPECT_EQ(written(parseJsonText("{\"b\": [true, null], \"a\": \"x\\ny\"}")),
              "{\"a\":\"x\\u000ay\",\"b\":[true,null]}");
    // The order is that of unsigned bytes: capitals before small letters, and the two-byte letter,
    // which starts with C3, after all ASCII keys.
    EXPECT_EQ(written(parseJsonText("{\"\xC3\xA9\":1,\"z\":2,\"Z\":3,\"ab\":4,\"a\":5}")),
              "{\"Z\":3,\"a\":5,\"ab\":4,\"z\":2,\"\xC3\xA9\":1}");  // a key that is a prefix sorts first

    struct Row {
        double value;
        std::string text;
    };
    // Numbers get up to 17 significant digits, enough to read the same double back, which is why
    // 0.1 shows its binary error. JSON has no text for NaN or infinity, so both are written as 0
    // and do not survive a round trip.
    const Row numbers[] = {
        {2001, "2001"},
        {0.5, "0.5"},
        {-0.0, "-0"},
        {1e20, "1e+20"},
        {0.1, "0.10000000000000001"},
        {1e15, "1000000000000000"},
        {999999999999999, "999999999999999"},
        {-123456789012345, "-123456789012345"},
        {1.5e-7, "1.4999999999999999e-07"},
        {std::numeric_limits<double>::quiet_NaN(), "0"},
        {std::numeric_limits<double>::infinity(), "0"},
    };
    // A comma-decimal locale changes nothing.
    const char* previous = std::setlocale(LC_NUMERIC, nullptr);
    // The text has to be copied before the next setlocale call, which may overwrite the buffer the
    // pointer refers to.
    const std::string restore = previous ? previous : "C";
    std::setlocale(LC_NUMERIC, "de_DE.UTF-8");
    for (const Row& r : numbers) EXPECT_EQ(written(JsonValue::makeNumber(r.value)), r.text) << r.value;
    // The locale belongs to the whole process, so it is put back before other tests run.
    std::setlocale(LC_NUMERIC, restore.c_str());

    std::string s;
    writeJsonString(s, std::string("\x01\x1f\"\\/\x7f\xC3\xA9\t", 9));
    EXPECT_EQ(s, "\"\\u0001\\u001f\\\"\\\\/\x7f\xC3\xA9\\u0009\"");
}

TEST(LauncherJson, ReadingAndWritingAgainGivesTheSameText) {
    const std::string text =
        "{\"format\":\"sonnarius-organ-project\",\"ranks\":[{\"id\":2001,\"name\":\"H2-1 \",\"pipes\":[]}],"
        "\"x\":[-0,0.25,1e+20,\"\\u0009\"]}";
    EXPECT_EQ(written(parseJsonText(text)), text);
}

TEST(LauncherJson, FindsMembersOfObjectsOnly) {
    const JsonValue v = parseJsonText("{\"a\":1,\"b\":null}");
    ASSERT_NE(findJsonMember(v, "a"), nullptr);
    EXPECT_EQ(findJsonMember(v, "a")->number, 1.0);
    // A member that is present with the value null still gives a pointer. Only a missing key or a
    // value that is no object gives nullptr, so callers can tell the two cases apart.
    EXPECT_NE(findJsonMember(v, "b"), nullptr);
    EXPECT_EQ(findJsonMember(v, "c"), nullptr);
    EXPECT_EQ(findJsonMember(parseJsonText("[1]"), "a"), nullptr);
    EXPECT_EQ(findJsonMember(parseJsonText("\"a\""), "a"), nullptr);
}

TEST(LauncherJson, IdentifierTextIsTheSameForANumberAndItsString) {
    struct Row {
        std::string json;
        std::string text;
    };
    // Halves round away from zero, so 2.5 gives 3 and -2.5 gives -3, and -0.4 gives "0" without a
    // sign. Numbers beyond the 64-bit range, such as 9.3e18, give "0". The last row becomes 2^63
    // when read as a double, which is why its text ends in 8 and not 7.
    const Row rows[] = {
        {"2.5", "3"},  {"-2.5", "-3"}, {"2.4", "2"},     {"-7", "-7"},   {"-0.4", "0"}, {"0", "0"},
        {"\"2\"", "2"}, {"\"\"", ""},   {"true", ""},     {"null", ""},   {"[2]", ""},   {"{}", ""},
        {"9.3e18", "0"}, {"-9.3e18", "0"}, {"1e15", "1000000000000000"}, {"9223372036854775807", "9223372036854775808"},
    };
    for (const Row& r : rows) {
        const JsonValue v = parseJsonText(r.json);
        EXPECT_EQ(jsonValueText(&v), r.text) << r.json;
    }
    EXPECT_EQ(jsonValueText(nullptr), "");
    // The pointer refers into a temporary parse result, which lives only until the end of this
    // full expression. Keep the parse, the lookup and the conversion together, or hold the parsed
    // value in a variable first.
    EXPECT_EQ(jsonValueText(findJsonMember(parseJsonText("{\"id\":2}"), "id")),
              jsonValueText(findJsonMember(parseJsonText("{\"id\":\"2\"}"), "id")));
}
