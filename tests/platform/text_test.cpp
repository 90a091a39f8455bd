/*
 * Checks the conversions between UTF-8 and wide text, mainly on broken input. Message conversion
 * falls back to widening bytes, lenient decoding puts in U+FFFD, strict decoding gives an empty
 * string, and encoding a lone surrogate throws or gives an empty string, depending on the
 * function.
 */
#include "platform/text.h"

#include <gtest/gtest.h>

#include <system_error>

using namespace sonnarius;

TEST(TextConversion, MessageOfNullIsUnknownLoadingError) {
    EXPECT_EQ(toWideMessage(nullptr), L"Unknown loading error");
}

TEST(TextConversion, MessageWithInvalidUtf8IsWidenedBytewise) {
    EXPECT_EQ(toWideMessage("\xC4"), std::wstring(1, wchar_t(0xC4)));
    // The literal is split because a hex escape takes every hex digit that follows, and "b" is
    // one.
    EXPECT_EQ(toWideMessage("a\xFF"
                            "b"),
              (std::wstring{L'a', wchar_t(0xFF), L'b'}));
}

TEST(TextConversion, MessageOfValidUtf8IsDecoded) {
    EXPECT_EQ(toWideMessage("Gr\xC3\xB6\xC3\x9F"
                            "e \xF0\x9F\x8E\xB5"),
              (std::wstring{L'G', L'r', wchar_t(0xF6), wchar_t(0xDF), L'e', L' ', wchar_t(0x1F3B5)}));
    // The string holds five bytes, but the message ends at the embedded null.
    EXPECT_EQ(toWideMessageFromString(std::string("ab\0cd", 5)), L"ab");
}

TEST(TextConversion, LenientAndStrictUtf8) {
    struct Row {
        std::string in;
        std::wstring lenient;
        std::wstring strict;
    };
    // One bad byte empties the whole strict result, even the valid "a" before a cut sequence. An
    // empty strict result therefore also stands for empty input.
    const Row rows[] = {
        {"", L"", L""},
        {"\xFF", std::wstring(1, wchar_t(0xFFFD)), L""},
        {"a\xC3", std::wstring{L'a', wchar_t(0xFFFD)}, L""},
        {"\xED\xA0\x80", std::wstring(3, wchar_t(0xFFFD)), L""},  // encoded surrogate
        {"\xC0\xAF", std::wstring(2, wchar_t(0xFFFD)), L""},      // overlong
        {"\xE2\x82\xAC", std::wstring(1, wchar_t(0x20AC)), std::wstring(1, wchar_t(0x20AC))},
    };
    for (const Row& r : rows) {
        EXPECT_EQ(utf8ToWide(r.in), r.lenient) << r.in;
        EXPECT_EQ(utf8ToWideStrict(r.in), r.strict) << r.in;
    }
}

TEST(TextConversion, LoneSurrogateIsRejected) {
    const std::wstring lone(1, wchar_t(0xD800));
    EXPECT_THROW(wideToUtf8(lone), std::system_error);
    EXPECT_EQ(wideToUtf8OrEmpty(lone), "");
    EXPECT_EQ(wideToUtf8(std::wstring{L'x', wchar_t(0x1F3B5)}), "x\xF0\x9F\x8E\xB5");
}

TEST(TextConversion, Utf16LengthCountsSupplementaryCharactersTwice) {
    EXPECT_EQ(utf16Length(std::wstring{L'a', wchar_t(0x1F3B5)}), 3u);
}
