#include "player/base/window_words.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "common/document_text.h"
#include "common/shown_name.h"
#include "player/base/terminal_words.h"
#include "tests/support/common/language_faults.h"

namespace sonnarius::base {
namespace {

// What a reader found stands between the quotation marks of the text's language, written for
// them: between "…" a double quote it holds is escaped (\"), between „…“ it needs no escape and
// stands as it was found ("„\"x\": …“" read badly); every other escape stays, so that the text reads
// back whole in either. Read back for the terminal, the English text is the one written.
TEST(WindowWords, AFoundTextIsWrittenForTheQuotationMarksItStandsBetween) {
    const std::string nul(1, '\0');
    const struct {
        std::string english;
        std::string german;
    } cases[] = {
        {"WARNING: setter file /s/setter-x.snsetter.json ignored: " +
             documentEncodingRefusal("{\"format\": 1,\n\"x\": \"a" + nul + "b\"}\n"),
         "WARNUNG: Setzerdatei /s/setter-x.snsetter.json nicht verwendet: enthält in Zeile 2 ein Nullbyte "
         "(„\"x\": \"a\\u0000b\"}“): ein Textdokument enthält keines"},
        {"SONNARIUS_REFERENCE_ANSWERS: /a/answers.txt:2: " + quotedText("x\"y\\\"") +
             " is not a time in seconds (0 to 1000000)",
         "SONNARIUS_REFERENCE_ANSWERS: /a/answers.txt:2: „x\"y\\\\\"“ ist keine Zeit in Sekunden (0 bis 1.000.000)"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.english);
        EXPECT_EQ(windowWords(c.english), c.german);
        EXPECT_EQ(fixtures::germanTextFaults(fixtures::withoutPaths(windowWords(c.english))), std::vector<std::string>{});
        EXPECT_EQ(terminalWords(c.german), c.english);
    }
}

}  // namespace
}  // namespace sonnarius::base
