#include "common/shown_name.h"

#include <gtest/gtest.h>

// A name given by a user is shown as it is, unless a control character in it could split a
// message's line or forge one: then quoted, its control bytes escaped.
TEST(ShownName, QuotesOnlyNamesWithControlCharacters) {
    struct Case {
        std::string name, shown;
    };
    const Case cases[] = {
        {"/tmp/take.wav", "/tmp/take.wav"},
        {"/tmp/a b \"c\".wav", "/tmp/a b \"c\".wav"},
        {"/tmp/Orgel-Aufnahme-\xc3\xa4.wav", "/tmp/Orgel-Aufnahme-\xc3\xa4.wav"},
        {"/tmp/a\nb.wav", "\"/tmp/a\\nb.wav\""},
        {"/tmp/a\r\tb\x1b[2J.wav", "\"/tmp/a\\r\\tb\\u001b[2J.wav\""},
        {"/tmp/\"q\"\x7f", "\"/tmp/\\\"q\\\"\\u007f\""},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(sonnarius::shownName(c.name), c.shown);
        EXPECT_EQ(sonnarius::shownName(std::filesystem::path(c.name)), c.shown);
    }
}

// What a reader found is shown escaped whatever it holds, a NUL included (a message once ended at
// it), and a long text is cut where a character starts.
TEST(ShownName, FoundTextIsEscapedAndCut) {
    using sonnarius::escapedText;
    using sonnarius::quotedText;
    EXPECT_EQ(quotedText(std::string("\0on", 3)), "\"\\u0000on\"");
    EXPECT_EQ(quotedText("workers=2\x1b[2J\x7f"), "\"workers=2\\u001b[2J\\u007f\"");
    EXPECT_EQ(escapedText("a \"b\" c"), "a \\\"b\\\" c");
    EXPECT_EQ(escapedText("abcdef", 4), "abcd…");
    // "\xc3\xa4" is one character: the cut does not split it.
    EXPECT_EQ(escapedText("abc\xc3\xa4" "def", 4), "abc…");
    EXPECT_EQ(escapedText(std::string(500, 'x')).size(), sonnarius::kShownTextLimit + 3);
}

// Between German quotation marks a found text's double quotes need no escape; its other escapes
// stay, so the text goes back to double quotes as it was.
TEST(ShownName, FoundTextIsWrittenForGermanQuotationMarksAndBack) {
    struct Case {
        std::string found, german;
    };
    const Case cases[] = {
        {"plain", "plain"},
        {"\"x\": \"a\"", "\"x\": \"a\""},
        {std::string("a\0\"b", 4), "a\\u0000\"b"},
        // A backslash before a quote in what was found: both stay apart.
        {"c:\\\"d", "c:\\\\\"d"},
        {"\\u0041 as typed", "\\\\u0041 as typed"},
    };
    for (const Case& c : cases) {
        const std::string escaped = sonnarius::escapedText(c.found);
        EXPECT_EQ(sonnarius::foundTextForGermanQuotes(escaped), c.german) << escaped;
        EXPECT_EQ(sonnarius::foundTextForPlainQuotes(c.german), escaped) << c.german;
    }
}
