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
