#include "common/shown_text.h"

#include <gtest/gtest.h>

#include <string>

namespace sonnarius {
namespace {

// A number and the unit after it are joined by a non-breaking space, so that a wrapped line never
// ends between them ("20⏎ms", "80⏎%" in the windows); a blank before a word that only begins like
// a unit, after a name that ends in a digit, or between two numbers stays.
TEST(ShownText, ANumberIsBoundToItsUnitAndNothingElse) {
    const std::string nb(kNoBreakSpace);
    struct Case {
        const char* text;
        std::string bound;
    };
    const Case cases[] = {
        {"Latenz 20 ms", "Latenz 20" + nb + "ms"},
        {"80 % erledigt", "80" + nb + "% erledigt"},
        {"1,5 GiB frei, 2.048 MiB", "1,5" + nb + "GiB frei, 2.048" + nb + "MiB"},
        {"512 Frames = 10,7 ms)", "512" + nb + "Frames = 10,7" + nb + "ms)"},
        {"max. \u00b16 Cent bei 100 %", "max. \u00b16" + nb + "Cent bei 100" + nb + "%"},
        {"(bei 48 kHz, 3 s.", "(bei 48" + nb + "kHz, 3" + nb + "s."},
        {"Dauer: 31,4 min", "Dauer: 31,4" + nb + "min"},
        // Not a unit after all, or no number before it.
        {"5 Spuren, 1 minute, 2 seconds", "5 Spuren, 1 minute, 2 seconds"},
        {"Test 9 von 10", "Test 9 von 10"},
        {"v1 s und x2 ms", "v1 s und x2 ms"},
        {"Stimmen: 12 / 4.096", "Stimmen: 12 / 4.096"},
        {"", ""},
    };
    for (const Case& c : cases) EXPECT_EQ(boundUnits(c.text), c.bound) << c.text;
    // Bound once is bound.
    EXPECT_EQ(boundUnits(boundUnits("20 ms")), "20" + nb + "ms");
}

// A German line's sentence begins with a capital letter, an umlaut's too ("der Bericht …" of the
// tables' words began a launcher line in small letters); a name that opens it (a path, an option,
// a value with signs in it) and a text already begun so stay as they are.
TEST(ShownText, AGermanSentenceBeginsWithACapitalAndANameAsItIs) {
    const struct {
        const char* text;
        const char* sentence;
    } cases[] = {
        {"der Bericht wurde gespeichert", "Der Bericht wurde gespeichert"},
        {"nicht geschrieben: Bericht /r/rep.txt", "Nicht geschrieben: Bericht /r/rep.txt"},
        {"über den Server", "Über den Server"},
        {"öffnen", "Öffnen"},
        {"entfernt, was …", "Entfernt, was …"},
        {"Signal 15 erneut", "Signal 15 erneut"},
        {"/tmp/a.ini: kann nicht gelesen werden", "/tmp/a.ini: kann nicht gelesen werden"},
        {"--settings x.ini ist ein Ordner", "--settings x.ini ist ein Ordner"},
        {"midionly=1 braucht", "midionly=1 braucht"},
        {"main_misses=4", "main_misses=4"},
        {"\u201ex\u201c ist leer", "\u201ex\u201c ist leer"},
        {"", ""},
    };
    for (const auto& c : cases) EXPECT_EQ(germanSentence(c.text), c.sentence) << c.text;
}

// The windows' marks of a range and a title: en dashes, the title's between blanks.
TEST(ShownText, ARangeAndATitleAreJoinedByAnEnDash) {
    EXPECT_EQ(rangeText("0", "200") + " %", "0\u2013200 %");
    EXPECT_EQ(titleText("Sonnarius v1.55", "Orgelspieltisch"), "Sonnarius v1.55 \u2013 Orgelspieltisch");
}

// A text cut to a width ends in "…", whole characters only; one that fits stays whole.
TEST(ShownText, ACutTextEndsInOneEllipsis) {
    // Each character one unit wide, as the code points go.
    const auto width = [](const std::string& text) {
        int n = 0;
        for (const char c : text) n += (static_cast<unsigned char>(c) & 0xC0) != 0x80 ? 1 : 0;
        return n;
    };
    EXPECT_EQ(cutToWidth("Freie Kombination", 12, width), "Freie Kombi\u2026");
    EXPECT_EQ(cutToWidth("Gr\u00f6\u00dfe", 3, width), "Gr\u2026");
    EXPECT_EQ(cutToWidth("Tutti", 5, width), "Tutti");
    EXPECT_EQ(cutToWidth("Tutti", 0, width), "\u2026");
}

}  // namespace
}  // namespace sonnarius
