/*
 * Checks the organ JSON reader and the values it returns. Faulty input must give an exact message
 * with a byte position, and valid input must give the right strings, numbers and nesting. The
 * value accessors come in two kinds: the lenient ones fall back to a default or a null value, and
 * the require ones throw with the member's name.
 */
#include "player/organ/organ_json.h"
#include "tests/support/common/error_text.h"

#include <gtest/gtest.h>

#include <stdexcept>
#include <string>

using namespace sonnarius;
using namespace sonnarius::organ;

namespace {
// Returns "(parsed)" when nothing is thrown, a text no row expects, so input that is wrongly
// accepted shows up as a mismatch.
std::string readError(const std::string& bytes) {
    try {
        organ::OrganJsonReader(bytes).parseDocument();
    } catch (const std::runtime_error& e) {
        return e.what();
    }
    return "(parsed)";
}
}  // namespace

TEST(OrganJsonReader, FailuresNameTheByteAndTheFault) {
    struct Row {
        std::string bytes;
        std::string message;
    };
    // The position is where the reader stood when it gave up, which may lie past the culprit. In
    // "[1 2]" the 2 is byte 3 but has been consumed, so byte 4 is reported. A repeated property is
    // noticed after its value is read: the second value is byte 11, the report says 12. A wrong
    // literal is reported at its start instead.
    const Row rows[] = {
        {"", "Organ JSON byte 0: empty value"},
        {" \r\n\t", "Organ JSON byte 4: empty value"},
        // Form feed and vertical tab are no whitespace for this reader.
        {"{\f\"a\":1}", "Organ JSON byte 1: string expected"},
        {"[\f1]", "Organ JSON byte 1: unknown value"},
        {"[1\f]", "Organ JSON byte 3: expected , or ]"},
        {"{\"a\":1\f}", "Organ JSON byte 7: expected , or }"},
        {"\v1", "Organ JSON byte 0: unknown value"},
        {"[1,]", "Organ JSON byte 3: unknown value"},
        {"[1 2]", "Organ JSON byte 4: expected , or ]"},
        {"[1", "Organ JSON byte 2: unexpected EOF"},
        {"{\"a\" 1}", "Organ JSON byte 6: expected ':'"},
        {"{\"a\"", "Organ JSON byte 4: unexpected EOF"},
        {"{\"a\":1,}", "Organ JSON byte 7: string expected"},
        {"{\"a\":1,\"a\":2}", "Organ JSON byte 12: duplicate JSON property"},
        {"1 2", "Organ JSON byte 2: trailing bytes"},
        {"01", "Organ JSON byte 1: trailing bytes"},
        {"tru", "Organ JSON byte 0: unknown literal"},
        {"[nulL]", "Organ JSON byte 1: unknown literal"},
        {"-", "Organ JSON byte 1: bad number"},
        {"-x", "Organ JSON byte 1: bad number"},
        {"1.", "Organ JSON byte 2: bad fraction"},
        {"1e+", "Organ JSON byte 3: bad exponent"},
        {"1e999", "Organ JSON byte 5: non-finite number"},
        {"-1e999", "Organ JSON byte 6: non-finite number"},
        {"\"abc", "Organ JSON byte 4: unexpected EOF"},
        {"\"a\x01\"", "Organ JSON byte 3: control character in string"},
        {"\"\\", "Organ JSON byte 2: unexpected EOF"},
        {"\"\\x\"", "Organ JSON byte 3: invalid string escape"},
        {"\"\\u12g4\"", "Organ JSON byte 6: bad unicode escape"},
        {"\"\\u12", "Organ JSON byte 5: unexpected EOF"},
        {"\"\\uD83Cab\"", "Organ JSON byte 9: missing low surrogate"},
        {"\"\\uD83C\\u0041\"", "Organ JSON byte 13: bad low surrogate"},
        {"\"\\uDFB9\"", "Organ JSON byte 7: unpaired low surrogate"},
        {std::string(129, '[') + "1" + std::string(129, ']'), "Organ JSON byte 129: too deeply nested"},
    };
    for (const Row& row : rows) EXPECT_EQ(readError(row.bytes), row.message) << row.bytes;
}

TEST(OrganJsonReader, ReadsValues) {
    // The surrogate pair must join into one four-byte UTF-8 character. The 128 arrays sit inside
    // the object, so the innermost has 128 containers around it and is still accepted; the 1
    // inside 129 arrays in the error table has one more and is refused.
    organ::OrganJsonValue v =
        organ::OrganJsonReader(
            "{\"s\":\"\\uD83C\\uDFB9\\u00e4\\n\",\"tiny\":1e-999,\"sub\":1e-310,\"a\":[true,false,null,-2.5],"
            "\"deep\":" +
            std::string(128, '[') + std::string(128, ']') + "}")
            .parseDocument();
    EXPECT_EQ(v.member("s").text, "\xF0\x9F\x8E\xB9\xC3\xA4\n");
    EXPECT_EQ(v.member("tiny").number, 0.0);  // underflow is silent here
    // 1e-310 lies below the smallest normal double, about 2.2e-308, and must survive as a
    // subnormal instead of turning into zero.
    EXPECT_GT(v.member("sub").number, 0.0);
    EXPECT_LT(v.member("sub").number, 2.3e-308);
    ASSERT_EQ(v.member("a").items().size(), 4u);
    EXPECT_TRUE(v.member("a").items()[0].boolean);
    EXPECT_EQ(v.member("a").items()[2].kind, JsonKind::Null);
    EXPECT_EQ(v.member("a").items()[3].number, -2.5);
}

// Asking a number for a member or an object for its items gives a null value or an empty list.
// intOr takes 2.0 as an integer, but falls back for 2.5 and for 2147483648, one above the largest
// 32-bit int.
TEST(OrganJsonValue, LenientAccessorsNeverThrow) {
    organ::OrganJsonValue v =
        organ::OrganJsonReader(R"({"i":2.0,"f":2.5,"big":2147483648,"min":-2147483648,"s":"","t":"x"})")
            .parseDocument();
    EXPECT_EQ(v.member("missing").kind, JsonKind::Null);
    EXPECT_EQ(v.member("i").member("x").kind, JsonKind::Null);
    EXPECT_TRUE(v.items().empty());
    EXPECT_TRUE(v.member("missing").items().empty());
    EXPECT_EQ(v.member("i").intOr(7), 2);
    EXPECT_EQ(v.member("f").intOr(7), 7);
    EXPECT_EQ(v.member("big").intOr(7), 7);
    // Written as a subtraction because 2147483648 doesn't fit an int, so negating that literal
    // would give a wider type.
    EXPECT_EQ(v.member("min").intOr(7), -2147483647 - 1);
    EXPECT_EQ(v.member("s").stringOr("d"), "");
    EXPECT_EQ(v.member("i").stringOr("d"), "d");
    EXPECT_EQ(v.requireInt("i"), 2);
    EXPECT_EQ(v.requireString("t"), "x");

    // The values that made the lenient calls fall back are errors here. The empty string differs:
    // stringOr returned it as it was, while requireString refuses it.
    EXPECT_EQ(fixtures::errorText([&] { v.requireInt("f"); }), "Organ JSON: missing/invalid integer 'f'");
    EXPECT_EQ(fixtures::errorText([&] { v.requireInt("big"); }), "Organ JSON: missing/invalid integer 'big'");
    EXPECT_EQ(fixtures::errorText([&] { v.requireInt("t"); }), "Organ JSON: missing/invalid integer 't'");
    EXPECT_EQ(fixtures::errorText([&] { v.requireString("s"); }), "Organ JSON: missing/invalid 's'");
    EXPECT_EQ(fixtures::errorText([&] { v.requireString("missing"); }), "Organ JSON: missing/invalid 'missing'");
}
