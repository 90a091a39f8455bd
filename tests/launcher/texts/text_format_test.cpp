/*
 * Checks the texts the launcher shows and the functions that shape them. The table is read by
 * language and id, the ids running from 0 up to kTextCount. formatText then fills a pattern's
 * placeholders, and placeholderAt answers for a single position whether one starts there. The
 * number and duration functions take the language too, since English and German swap the marks for
 * decimals and thousands. The tests share no state and can run in any order; most walk a list of
 * cases and print the failing input.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>

#include "launcher/texts/text_format.h"
#include "launcher/texts/ui_texts.h"

namespace {

using namespace sonnarius::texts;

TEST(UiTexts, TheTableHasEveryIdInBothLanguagesAndNothingBeyond) {
    for (unsigned id = 0; id < kTextCount; ++id) {
        EXPECT_FALSE(tr(kGerman, id).empty()) << id;
        EXPECT_FALSE(tr(kEnglish, id).empty()) << id;
    }
    // The first id past the table gives an empty text, so a caller can ask for an unknown id
    // without reading out of bounds.
    EXPECT_TRUE(tr(kEnglish, kTextCount).empty());
    EXPECT_EQ(tr(7, 31), "cancelled by the user");  // any language but 0 is English
    EXPECT_EQ(tr(kGerman, 31), "vom Anwender abgebrochen");
    EXPECT_EQ(tr(kGerman, 47), "{0} {1} \u2013 {2} GiB frei");
    EXPECT_EQ(tr(kEnglish, 123), "{0}\r\n\r\nStart anyway?");
    // The privacy notice's paragraphs are separated by two line feeds, not CR LF.
    const std::string notice(tr(kEnglish, 93));
    EXPECT_EQ(notice.find('\r'), std::string::npos);
    EXPECT_NE(notice.find("\n\nWhat is collected:"), std::string::npos);
    EXPECT_EQ(languageCode(kGerman), "de");
    EXPECT_EQ(languageCode(3), "en");
}

TEST(UiTexts, NoTextNamesAnotherPlatformOrItsDrivers) {
    for (unsigned id = 0; id < kTextCount; ++id) {
        for (const Language language : {kGerman, kEnglish}) {
            const std::string text(tr(language, id));
            // The search is case-sensitive, so only these exact spellings are caught.
            for (const char* word : {"Windows", "WASAPI", "ASIO"}) EXPECT_EQ(text.find(word), std::string::npos) << id;
        }
    }
}

TEST(FormatText, FillsOneDigitPlaceholdersOnly) {
    struct Case {
        const char* pattern;
        std::vector<std::string> args;
        const char* expected;
    };
    const Case cases[] = {
        {"Test {0} of {1}", {"3"}, "Test 3 of "},  // a missing argument leaves no trace
        {"{1}{0}", {"a", "b"}, "ba"},
        {"{10} {x} {", {"A"}, "{10} {x} {"},  // two digits, a letter, an open brace: copied
        {"{0}", {"{1}"}, "{1}"},              // arguments are not scanned again
        {"}{0", {"z"}, "}{0"},
    };
    for (const Case& c : cases) EXPECT_EQ(formatText(c.pattern, c.args), c.expected) << c.pattern;
}

// One grammar of placeholders for every pattern: where one starts and which argument it stands for.
TEST(FormatText, APlaceholderIsABraceADigitAndABrace) {
    struct Case {
        const char* pattern;
        std::size_t at;
        int argument;
    };
    // The position must be that of the opening brace: in "{7}" position 1 is the digit, which
    // gives -1. A position past the end, such as 5 in "{3}", also gives -1.
    const Case cases[] = {
        {"{0}", 0, 0}, {"x {9}", 2, 9}, {"{7}", 1, -1},   {"{x}", 0, -1}, {"{10}", 0, -1},
        {"{1", 0, -1}, {"ab{2}", 2, 2}, {"ab{2}", 3, -1}, {"", 0, -1},    {"{3}", 5, -1},
    };
    for (const Case& c : cases) EXPECT_EQ(placeholderAt(c.pattern, c.at), c.argument) << c.pattern << " at " << c.at;
}

TEST(FormatNumber, RoundsGroupsAndMarksByLanguage) {
    struct Case {
        double value;
        int decimals;
        const char* english;
        const char* german;
    };
    // Rounding comes before grouping: 999.96 to one decimal becomes 1000.0, which then needs a
    // thousands mark. A negative count of decimals gives six, as printf does with a negative
    // precision. NaN and infinity become a plain "-", without a sign of their own.
    const Case cases[] = {
        {1234567.891, 1, "1,234,567.9", "1.234.567,9"},
        {2.6666, 1, "2.7", "2,7"},
        {-0.04, 1, "0.0", "0,0"},  // rounds to zero: no sign
        {-1.26, 1, "-1.3", "-1,3"},
        {999.96, 1, "1,000.0", "1.000,0"},
        {5.0, 0, "5", "5"},
        {0.125, -1, "0.125000", "0,125000"},
        {2.5, 0, "2", "2"},  // correctly rounded from the binary value: ties to even
        {1e20, 0, "100,000,000,000,000,000,000", "100.000.000.000.000.000.000"},
        {std::numeric_limits<double>::quiet_NaN(), 1, "-", "-"},
        {-std::numeric_limits<double>::infinity(), 1, "-", "-"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(formatNumber(c.value, c.decimals, kEnglish), c.english) << c.value;
        EXPECT_EQ(formatNumber(c.value, c.decimals, kGerman), c.german) << c.value;
    }
}

// A duration below a minute in whole seconds: a test of one second said "Dauer: 0,0 min".
TEST(FormatDuration, SecondsBelowAMinuteAndMinutesFromOne) {
    struct Case {
        double seconds;
        int decimals;
        const char* english;
        const char* german;
    };
    // The unit is chosen after rounding to whole seconds: 59.4 stays "59 s", but 59.6 rounds to 60
    // and is shown as 59.6 / 60 = 0.99, so "1.0 min". The decimals apply to minutes only, and a
    // negative duration counts as zero.
    const Case cases[] = {
        {1.0, 1, "1 s", "1 s"},          {0.2, 1, "0 s", "0 s"},          {59.4, 1, "59 s", "59 s"},
        {59.6, 1, "1.0 min", "1,0 min"}, {90.0, 1, "1.5 min", "1,5 min"}, {1884.0, 1, "31.4 min", "31,4 min"},
        {200.0, 0, "3 min", "3 min"},    {-5.0, 1, "0 s", "0 s"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(formatDuration(c.seconds, c.decimals, kEnglish), c.english) << c.seconds;
        EXPECT_EQ(formatDuration(c.seconds, c.decimals, kGerman), c.german) << c.seconds;
    }
}

TEST(FormatGrouped, SeparatesThousands) {
    EXPECT_EQ(formatGrouped(0, kEnglish), "0");
    EXPECT_EQ(formatGrouped(999, kEnglish), "999");
    EXPECT_EQ(formatGrouped(1000, kEnglish), "1,000");
    EXPECT_EQ(formatGrouped(1000, kGerman), "1.000");
    // The largest 64-bit unsigned value; a detour through a signed integer or a double would
    // change its digits.
    EXPECT_EQ(formatGrouped(18446744073709551615ull, kEnglish), "18,446,744,073,709,551,615");
    EXPECT_EQ(formatInteger(-12), "-12");
}

}  // namespace
