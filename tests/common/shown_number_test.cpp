// Numbers as a window shows them, in the convention of its language, and the quantities of a
// message composed in the "C" form said in the other convention and back.
#include <gtest/gtest.h>

#include <clocale>
#include <limits>
#include <string>

#include "common/shown_number.h"
#include "common/text_pattern.h"

namespace sonnarius {
namespace {

TEST(ShownNumber, EachLanguageGroupsAndMarksItsOwnWay) {
    const struct {
        double value;
        int decimals;
        const char* english;
        const char* german;
    } cases[] = {
        {10.84, 1, "10.8", "10,8"},       {17464.0, 0, "17,464", "17.464"}, {1234567.891, 2, "1,234,567.89", "1.234.567,89"},
        {-0.04, 1, "0.0", "0,0"},         {-2.5, 1, "-2.5", "-2,5"},        {999.5, 0, "1,000", "1.000"},
        {0.0, -1, "0.000000", "0,000000"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(shownNumber(c.value, c.decimals, NumberStyle::english), c.english);
        EXPECT_EQ(shownNumber(c.value, c.decimals, NumberStyle::german), c.german);
    }
    EXPECT_EQ(shownNumber(std::numeric_limits<double>::quiet_NaN(), 1, NumberStyle::german), "-");
    EXPECT_EQ(shownWhole(15718, NumberStyle::german), "15.718");
    EXPECT_EQ(shownWhole(999, NumberStyle::german), "999");
    // A quantity: its number grouped, a blank, its unit, "%" too ("0,5%" stood beside "100 %").
    EXPECT_EQ(shownQuantity(0.5, 1, "%", NumberStyle::german), "0,5 %");
    EXPECT_EQ(shownQuantity(48000, 0, "Hz", NumberStyle::german), "48.000 Hz");
    EXPECT_EQ(shownQuantity(48000, 0, "Hz", NumberStyle::english), "48,000 Hz");
    EXPECT_EQ(shownQuantity(1024, 0, "frames", NumberStyle::english), "1,024 frames");
}

// A message's numbers, composed in the "C" form, as a German window says them and back: only a
// word that is wholly a number changes; a code with a leading zero, a version and a name stay.
TEST(ShownNumber, AMessagesNumbersAreSaidInTheOtherConventionAndBack) {
    const struct {
        const char* plain;
        const char* german;
    } cases[] = {
        {"34.6 s", "34,6 s"},
        {"15718", "15.718"},
        {"-1234.5 dB", "-1.234,5 dB"},
        {"5 min 02 s", "5 min 02 s"},          // "02" is a clock's two digits
        {"1.0.0-sim 127.0.0.1 v1.5 x=2.5", "1.0.0-sim 127.0.0.1 v1.5 x=2.5"},
        {"12/4096", "12/4096"},                // not one number
        {"2.0 GiB", "2,0 GiB"},
        {"", ""},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(shownNumerals(c.plain, NumberStyle::german), c.german) << c.plain;
        EXPECT_EQ(plainNumerals(c.german, NumberStyle::german), c.plain) << c.german;
    }
    EXPECT_TRUE(isPlainNumeral("-0.5"));
    for (const char* no : {"", "-", ".5", "5.", "1.2.3", "1e5", "1,5", " 1"}) EXPECT_FALSE(isPlainNumeral(no)) << no;
}

// The process locale (the toolkit may set a comma one) changes nothing.
TEST(ShownNumber, ACommaLocaleChangesNothing) {
    const std::string before = shownNumber(1234.5, 1, NumberStyle::english) + shownNumerals("2.5", NumberStyle::german);
    const char* old = std::setlocale(LC_NUMERIC, nullptr);
    const std::string saved = old != nullptr ? old : "C";
    if (std::setlocale(LC_NUMERIC, "de_DE.UTF-8") == nullptr) GTEST_SKIP() << "de_DE.UTF-8 is not installed";
    const std::string after = shownNumber(1234.5, 1, NumberStyle::english) + shownNumerals("2.5", NumberStyle::german);
    std::setlocale(LC_NUMERIC, saved.c_str());
    EXPECT_EQ(after, before);
}

// "[d]" is a third kind of placeholder: read and filled as "{d}", and known as a quantity's.
TEST(TextPattern, AQuantitysPlaceholderIsReadAndFilledAsAnyOther) {
    const TextPattern pattern("after [0] of playing ({1}, <2>)");
    PatternArguments args;
    ASSERT_TRUE(pattern.match("after 10.2 s of playing (hw:1, gone)", args));
    EXPECT_EQ(args[0], "10.2 s");
    EXPECT_EQ(args[1], "hw:1");
    EXPECT_TRUE(pattern.number(0));
    EXPECT_FALSE(pattern.number(1));
    EXPECT_FALSE(pattern.number(2));
    EXPECT_TRUE(pattern.message(2));
    EXPECT_EQ(formatText("bei [0] Stimmen", {"15.718"}), "bei 15.718 Stimmen");
    EXPECT_EQ(placeholderAt("x [3]", 2), 3);
    EXPECT_TRUE(numberPlaceholderAt("x [3]", 2));
    EXPECT_FALSE(numberPlaceholderAt("x {3}", 2));
    EXPECT_EQ(placeholderAt("[x]", 0), -1);
}

}  // namespace
}  // namespace sonnarius
