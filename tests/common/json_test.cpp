/*
 * Checks the JSON reader, the value tree it builds, and the escaping and hashing of JSON text.
 * Most parse results are compared through canonicalJsonText, which gives a whole tree as one
 * string, and refusals through the exact message with its offset. The value tests separate strict
 * accessors, which throw on a wrong kind, from lenient helpers, which fall back to a default. The
 * last tests tie the parts together: escaped text must parse back unchanged, and the hash must
 * equal that of the canonical text.
 */
#include "common/fnv1a.h"
#include "common/json_escape.h"
#include "common/json_hash.h"
#include "common/json_parser.h"
#include "common/json_value.h"
#include "tests/support/common/error_text.h"

#include <gtest/gtest.h>

#include <clocale>
#include <cmath>
#include <limits>
#include <stdexcept>
#include <string>

using namespace sonnarius;

namespace {
// Gives "(parsed)" for accepted text, so a missing refusal shows as a plain mismatch; an exception
// not derived from std::runtime_error passes through and fails the test.
std::string parseError(const std::string& text) {
    try {
        parseJson(text);
    } catch (const std::runtime_error& e) {
        return e.what();
    }
    return "(parsed)";
}

std::string canonical(const std::string& text) { return canonicalJsonText(parseJson(text)); }
}  // namespace

// In the canonical form each element and member ends with a comma, even the last, strings are
// written unescaped behind "s:", and numbers carry up to 17 significant digits, hence
// 0.10000000000000001 for 0.1. The surrogate pair D83C DFB9 joins to U+1F3B9, four bytes in UTF-8.
TEST(ParseJson, ReadsValuesIntoTheirCanonicalForm) {
    struct Row {
        std::string text;
        std::string canonical;
    };
    const Row rows[] = {
        {" \t\r\n\v\f null \f", "null"},
        {"[true,false]", "[true,false,]"},
        {"0", "0"},
        {"-0.5e1", "-5"},
        {"1E+2", "100"},
        {"0.1", "0.10000000000000001"},
        {"1e20", "1e+20"},
        {"1e-310", "9.9999999999999694e-311"},  // a subnormal is read, not refused
        {"[]", "[]"},
        {"{}", "{}"},
        {R"({"b":[1,"x"],"a":null})", "{a:null,b:[1,s:x,],}"},
        {R"("\"\\\/\b\f\n\r\t")", "s:\"\\/\b\f\n\r\t"},
        {R"("\u00e4\u20AC")", "s:\xC3\xA4\xE2\x82\xAC"},
        {R"("\uD83C\uDFB9")", "s:\xF0\x9F\x8E\xB9"},
        {"\"\xC3\xA4\x7F\xFF\"", "s:\xC3\xA4\x7F\xFF"},  // bytes from 0x7F up are not validated
    };
    for (const Row& row : rows) EXPECT_EQ(canonical(row.text), row.canonical) << row.text;
}

// The length is checked first: text handled as a C string would end after "a".
TEST(ParseJson, EscapedNulStaysInsideTheString) {
    JsonValue v = parseJson(R"("a\u0000b")");
    ASSERT_EQ(v.text.size(), 3u);
    EXPECT_EQ(v.text[1], '\0');
}

TEST(ParseJson, FailuresNameTheFaultAndTheOffset) {
    struct Row {
        std::string text;
        std::string message;
    };
    // The offset depends on the fault. A bad literal is reported at its start, a number out of
    // range just past its end, a bad escape character just past that character. A repeated key is
    // noticed only once its value has been read, hence 12 and not 7. "01" is a complete 0 followed
    // by trailing content.
    const Row rows[] = {
        {"", "Unexpected end of JSON at JSON offset 0"},
        {"  ", "Unexpected end of JSON at JSON offset 2"},
        {"[1,]", "Invalid JSON token at JSON offset 3"},
        {"[1 2]", "Expected ',' at JSON offset 3"},
        {"[1", "Expected ',' at JSON offset 2"},
        {"01", "Trailing JSON content at JSON offset 1"},
        {"1 x", "Trailing JSON content at JSON offset 2"},
        {"-", "Invalid number at JSON offset 1"},
        {"-a", "Invalid number at JSON offset 1"},
        {"1.", "Invalid fraction at JSON offset 2"},
        {"1.e5", "Invalid fraction at JSON offset 2"},
        {"1e", "Invalid exponent at JSON offset 2"},
        {"1e+", "Invalid exponent at JSON offset 3"},
        {"1e400", "Invalid number at JSON offset 5"},
        {"-1e400", "Invalid number at JSON offset 6"},
        {"1e-400", "Invalid number at JSON offset 6"},
        {"tru", "Invalid literal at JSON offset 0"},
        {"[nul]", "Invalid literal at JSON offset 1"},
        {"falsy", "Invalid literal at JSON offset 0"},
        {"truex", "Trailing JSON content at JSON offset 4"},
        {"+1", "Invalid JSON token at JSON offset 0"},
        // A text whose reader did not take it as a document: what it begins with is said.
        {"\xEF\xBB\xBF{}", "Invalid JSON token (the text begins with a UTF-8 byte-order mark) at JSON offset 0"},
        {std::string("\xFF\xFE{\0}\0", 6),
         "Invalid JSON token (the text begins with a UTF-16LE byte-order mark) at JSON offset 0"},
        {" \xEF\xBB\xBF{}", "Invalid JSON token at JSON offset 1"},
        {"{\"a\":1,\"a\":2}", "Duplicate JSON key: a at JSON offset 12"},
        {"{1:2}", "Expected object key at JSON offset 1"},
        {"{\"a\":1,}", "Expected object key at JSON offset 7"},
        {"{\"a\"", "Expected ':' at JSON offset 4"},
        {"{\"a\" 1}", "Expected ':' at JSON offset 5"},
        {"{\"a\":1 \"b\":2}", "Expected ',' at JSON offset 7"},
        {"{", "Expected object key at JSON offset 1"},
        {"\"abc", "Unterminated string at JSON offset 4"},
        {"\"a\nb\"", "Control character in string at JSON offset 3"},
        {"\"\\", "Incomplete escape at JSON offset 2"},
        {R"("\x")", "Unknown escape at JSON offset 3"},
        {R"("\u12x4")", "Invalid Unicode escape at JSON offset 6"},
        {R"("\u1)", "Truncated Unicode escape at JSON offset 3"},
        {R"("\uDFB9")", "Unpaired low surrogate at JSON offset 7"},
        {R"("\uD83C")", "Unpaired high surrogate at JSON offset 7"},
        {R"("\uD83Cx1")", "Unpaired high surrogate at JSON offset 7"},
        {R"("\uD83C\u0041")", "Invalid low surrogate at JSON offset 13"},
    };
    for (const Row& row : rows) EXPECT_EQ(parseError(row.text), row.message) << row.text;
}

TEST(ParseJson, NestingLimitIs128LevelsBelowTheDocument) {
    // The innermost 1 counts as a level too: inside 128 brackets it sits at depth 128 and is read,
    // inside 129 it is refused at its own offset, 129.
    auto nested = [](int levels) { return std::string(levels, '[') + "1" + std::string(levels, ']'); };
    EXPECT_NO_THROW(parseJson(nested(128)));
    EXPECT_EQ(parseError(nested(129)), "JSON nesting too deep at JSON offset 129");
    // Deep input is refused before it can exhaust the stack.
    EXPECT_EQ(parseError(std::string(100000, '[')), "JSON nesting too deep at JSON offset 129");
}

// The order is by byte value and not alphabetical: "B" (0x42) comes before "a" (0x61), and the
// UTF-8 letter, starting with 0xC3, comes last. Keys are compared after their escapes are decoded.
TEST(ParseJson, ObjectMembersAreOrderedByKeyBytes) {
    JsonValue v = parseJson(R"({"b":1,"a":2,"B":3,"\u00e4":4})");
    std::string keys;
    for (const auto& [key, member] : v.members) keys += key + ",";
    EXPECT_EQ(keys, "B,a,b,\xC3\xA4,");
}

// Unlike parseJson, parseValue accepts content after the value. The object ends before offset 8,
// and skipping the blank leads to the "t" at 9.
TEST(ParseJson, ValueParserLeavesTheRestToTheCaller) {
    std::string text = " {\"a\":1} tail";
    JsonParser parser(text);
    JsonValue v = parser.parseValue(0);
    EXPECT_EQ(v.at("a").asNumber(), 1.0);
    parser.skipWhitespace();
    EXPECT_EQ(parser.offset(), 9u);
}

TEST(ParseJson, NumbersDoNotFollowTheLocale) {
    const char* previous = std::setlocale(LC_NUMERIC, nullptr);
    // Copied because a later setlocale call may overwrite the string the pointer refers to.
    std::string saved = previous != nullptr ? previous : "C";
    // This locale writes a decimal comma, so reading or printing that followed it would stop at
    // the point in "1.5" or put a comma into the canonical text.
    if (std::setlocale(LC_NUMERIC, "de_DE.UTF-8") == nullptr) GTEST_SKIP() << "de_DE.UTF-8 is not installed";
    JsonValue v = parseJson("[1.5, 0.1, 2e-3]");
    std::string text = canonicalJsonText(v);
    // Set back before the checks, so that neither their output nor later tests run under the
    // German locale.
    std::setlocale(LC_NUMERIC, saved.c_str());
    EXPECT_EQ(v.elements[0].number, 1.5);
    EXPECT_EQ(text, "[1.5,0.10000000000000001,0.002,]");
}

// A missing member is null from find but an error from at, while a member holding JSON null is
// found.
TEST(JsonValue, AccessorsCheckTheKind) {
    JsonValue v = parseJson(R"({"n":2,"s":"x","b":true,"z":null})");
    EXPECT_EQ(v.at("n").asNumber(), 2.0);
    EXPECT_EQ(v.at("s").asString(), "x");
    EXPECT_TRUE(v.at("b").asBool());
    EXPECT_EQ(v.find("missing"), nullptr);
    EXPECT_TRUE(v.find("z")->isNull());
    EXPECT_EQ(fixtures::errorText([&] { v.at("missing"); }), "Missing JSON field: missing");
    EXPECT_EQ(fixtures::errorText([&] { v.at("n").find("x"); }), "Expected JSON object");
    EXPECT_EQ(fixtures::errorText([&] { v.at("s").at("x"); }), "Expected JSON object");
    EXPECT_EQ(fixtures::errorText([&] { v.at("s").asNumber(); }), "Expected number");
    EXPECT_EQ(fixtures::errorText([&] { v.at("n").asString(); }), "Expected string");
    EXPECT_EQ(fixtures::errorText([&] { v.at("n").asBool(); }), "Expected boolean");
    // The lenient helpers forgive a missing or unsuitable member, not a receiver that is no
    // object: these calls throw as the strict ones do.
    EXPECT_EQ(fixtures::errorText([&] { v.at("s").numberOr("x", 1); }), "Expected JSON object");
    EXPECT_EQ(fixtures::errorText([&] { jsonIntClamped(v.at("b"), "x", 1, 2, false); }), "Expected JSON object");
    EXPECT_EQ(fixtures::errorText([&] { jsonPercentFraction(v.at("z"), "x"); }), "Expected JSON object");
}

TEST(JsonValue, LenientHelpersFallBackToTheirDefaults) {
    JsonValue v = parseJson(R"({"n":12.6,"h":2.5,"hi":150,"lo":-5,"s":"7","neg":-2.5})");
    EXPECT_EQ(v.numberOr("n", 0), 12.6);
    // The string "7" is not converted to a number; the default is taken.
    EXPECT_EQ(v.numberOr("s", 3), 3.0);
    EXPECT_EQ(v.numberOr("missing", 4), 4.0);
    EXPECT_EQ(jsonNumberOr(nullptr, "n", 5), 5.0);
    EXPECT_EQ(jsonNumberOr(&v, "n", 5), 12.6);
    EXPECT_EQ(jsonStringOrEmpty(v.find("s")), "7");
    EXPECT_EQ(jsonStringOrEmpty(v.find("n")), "");
    EXPECT_EQ(jsonStringOrEmpty(nullptr), "");

    // The arguments after the key are the default, the upper limit and whether to round. 12.6
    // rounds to 13 and is cut to 10; 2.5 gives 3 rounded and 2 truncated; -2.5 is raised to 0,
    // which shows that the lower limit is 0 and not the default 1.
    EXPECT_EQ(jsonIntClamped(v, "n", 1, 10, true), 10);
    EXPECT_EQ(jsonIntClamped(v, "h", 1, 10, true), 3);
    EXPECT_EQ(jsonIntClamped(v, "h", 1, 10, false), 2);
    EXPECT_EQ(jsonIntClamped(v, "neg", 1, 10, true), 0);
    EXPECT_EQ(jsonIntClamped(v, "s", 7, 10, true), 7);
    EXPECT_EQ(jsonIntClamped(v, "missing", 8, 10, true), 8);

    // Percent values are held to 0 to 100 before they become a fraction: 150 gives 1, -5 gives 0,
    // 2.5 gives 0.025. A missing member counts as 100 percent.
    EXPECT_EQ(jsonPercentFraction(v, "hi"), 1.0f);
    EXPECT_EQ(jsonPercentFraction(v, "lo"), 0.0f);
    EXPECT_EQ(jsonPercentFraction(v, "missing"), 1.0f);
    EXPECT_EQ(jsonPercentFraction(v, "h"), 0.025f);

    // Values built by other means may hold non-finite numbers; the helpers treat them as absent.
    JsonValue built = JsonValue::makeObject({{"x", JsonValue::makeNumber(std::numeric_limits<double>::infinity())}});
    EXPECT_EQ(built.numberOr("x", 6), 6.0);
    // Infinity gives the default 6; had it been clamped like a large number, the result would be
    // 10.
    EXPECT_EQ(jsonIntClamped(built, "x", 6, 10, false), 6);
    EXPECT_EQ(jsonPercentFraction(built, "x"), 1.0f);
}

TEST(JsonValue, CopiesAreDeep) {
    JsonValue original = parseJson(R"({"a":[1,{"b":"x"}]})");
    JsonValue copy = original;
    // The change is made three levels down, so a subtree shared between the two values would show
    // in the original.
    copy.members["a"].elements[1].members["b"].text = "y";
    EXPECT_EQ(canonicalJsonText(original), "{a:[1,{b:s:x,},],}");
}

TEST(EscapeJsonString, EscapesQuotesBackslashesAndControlBytesOnly) {
    struct Row {
        std::string in;
        std::string out;
    };
    const Row rows[] = {
        {"\x22\x5C\x01\xC3\xA4", "\\\"\\\\\\u0001\xC3\xA4"},
        {"\n\r\t\b\f", "\\n\\r\\t\\u0008\\u000c"},
        {std::string("a\0b", 3), "a\\u0000b"},
        {"\x1f\x7f/", "\\u001f\x7f/"},
        {"", ""},
    };
    for (const Row& row : rows) EXPECT_EQ(escapeJsonString(row.in), row.out) << row.in;
    EXPECT_EQ(jsonQuoted("a\"b"), "\"a\\\"b\"");
    EXPECT_EQ(jsonQuoted(""), "\"\"");
}

TEST(EscapeJsonString, EscapedTextParsesBackToTheSameBytes) {
    std::string all;
    // The 256 bytes in sequence are not valid UTF-8; the round trip works because neither the
    // escaping nor the parser validates the high bytes.
    for (int b = 0; b < 256; ++b) all.push_back(static_cast<char>(b));
    EXPECT_EQ(parseJson(jsonQuoted(all)).text, all);
}

TEST(HashJsonValue, FeedsTheCanonicalTextIntoTheCallersState) {
    JsonValue v = parseJson(R"({"b":[1,"x"],"a":null})");
    std::uint64_t state = kFnv1aOffsetBasis;
    hashJsonValue(v, state);
    EXPECT_EQ(state, fnv1a64("{a:null,b:[1,s:x,],}"));
    // The fixed number also catches a change that alters the canonical text and its hash alike,
    // which comparing two computed values might miss.
    EXPECT_EQ(state, 0x7e8285250aa3092full);

    // Hashing continues from the state passed in and does not reset it, so several values can be
    // fed into one hash; a start of 7 must match fnv1a64 started from 7.
    std::uint64_t seeded = 7;
    hashJsonValue(v, seeded);
    EXPECT_EQ(seeded, fnv1a64("{a:null,b:[1,s:x,],}", 7));
}
