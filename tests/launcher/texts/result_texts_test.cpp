#include <gtest/gtest.h>

#include <cctype>

#include <set>
#include <string>
#include <vector>

#include "launcher/texts/reason_texts.h"
#include "launcher/texts/result_texts.h"
#include "launcher/texts/text_format.h"
#include "tests/support/common/language_faults.h"

namespace {

using namespace sonnarius::texts;

// Each placeholder, a quantity's ("[d]") told apart: both sides write it in their own convention.
std::set<int> placeholders(std::string_view text) {
    std::set<int> found;
    for (std::size_t at = 0; at < text.size(); ++at)
        if (const int argument = placeholderAt(text, at); argument >= 0)
            found.insert(sonnarius::numberPlaceholderAt(text, at) ? 10 + argument : argument);
    return found;
}

TEST(ResultTexts, EveryTestHasANameAndAUnitInBothLanguages) {
    for (std::int32_t test = 1; test <= 10; ++test) {
        for (const Language language : {kGerman, kEnglish}) {
            EXPECT_FALSE(testName(language, test).empty()) << test;
            EXPECT_FALSE(testUnit(language, test).empty()) << test;
        }
    }
    EXPECT_EQ(testName(kEnglish, 6), "Polyphony, all threads");
    EXPECT_EQ(testUnit(kGerman, 2), "Lesezugriffe/s");
    EXPECT_TRUE(testName(kEnglish, 0).empty());
    EXPECT_TRUE(testUnit(kEnglish, 11).empty());
    for (unsigned id = 0; id < static_cast<unsigned>(ResultText::count); ++id) {
        const auto text = static_cast<ResultText>(id);
        EXPECT_FALSE(resultText(kGerman, text).empty()) << id;
        EXPECT_EQ(placeholders(resultText(kGerman, text)), placeholders(resultText(kEnglish, text))) << id;
    }
}

TEST(ReasonTexts, EveryPatternHasTheSamePlaceholdersInGerman) {
    for (const ReasonPattern& p : reasonPatterns()) {
        EXPECT_FALSE(p.german.empty()) << p.english;
        EXPECT_EQ(placeholders(p.english), placeholders(p.german)) << p.english;
        // A quantity is said in the reader's convention: "bei 15718 Stimmen" stood in a German report.
        EXPECT_EQ(sonnarius::fixtures::unmarkedQuantities(p.english), std::vector<std::string>{}) << p.english;
    }
}

// The localizer reads a pattern's placeholders as formatText fills them: a reason made from any
// English pattern comes back as its German pattern filled with the same arguments, each quantity
// written as German writes it ("4.711").
TEST(ReasonTexts, EveryPatternIsReadAsItIsFilled) {
    const std::vector<std::string> args = {"17", "4711", "42", "9", "8", "7", "6", "5", "4", "3"};
    for (const ReasonPattern& p : reasonPatterns()) {
        // A reason that one pattern's filling makes may be read by an earlier, wider pattern: only
        // the first pattern that reads it counts, as for the localizer.
        const std::string reason = formatText(p.english, args);
        const ReasonPattern* first = nullptr;
        for (const ReasonPattern& q : reasonPatterns())
            if (formatText(q.english, args) == reason) {
                first = &q;
                break;
            }
        ASSERT_NE(first, nullptr) << p.english;
        if (first != &p) continue;
        const sonnarius::TextPattern english(p.english);
        std::vector<std::string> german = args;
        for (std::size_t i = 0; i < german.size(); ++i)
            if (english.number(i)) german[i] = sonnarius::shownNumerals(args[i], sonnarius::NumberStyle::german);
        EXPECT_EQ(localizeReason(reason, kGerman), formatText(p.german, german)) << p.english;
    }
}

TEST(ReasonTexts, GermanReportsGiveTheLaunchersAndThePlayersWordsInGerman) {
    struct Case {
        const char* english;
        const char* german;
    };
    const Case cases[] = {
        {"audio dropouts at 1520 voices (output_dropouts=3)", "Audio-Aussetzer bei 1.520 Stimmen (output_dropouts=3)"},
        {"overload at 2210 voices (DSP peak 1204 permille)", "\u00dcberlast bei 2.210 Stimmen (DSP peak 1204 permille)"},
        // The player's reason inside the parentheses has parts of its own, each translated if known.
        {"failed at 0 voices (no key sounded (12 key presses); telemetry dropped)",
         "fehlgeschlagen bei 0 Stimmen (keine Taste erklang (12 Tastenanschl\u00e4ge); telemetry dropped)"},
        {"failed at 900 voices", "fehlgeschlagen bei 900 Stimmen"},
        // A quantity as German writes it, beside the launcher's own "17.464 Stimmen".
        {"failed at 15718 voices", "fehlgeschlagen bei 15.718 Stimmen"},
        // A counter of the host keeps its name, its value grouped as the voices beside it are.
        {"stream misses at 13075 voices (main_misses=40291; release_misses=362619)",
         "fehlende Streaming-Daten bei 13.075 Stimmen (main_misses=40.291; release_misses=362.619)"},
        {"engine did not answer within 7.5 s", "die Engine hat nicht innerhalb von 7,5 s geantwortet"},
        {"engine stopped during the run (exit code 137, ended by signal 9)",
         "die Engine hat sich w\u00e4hrend des Laufs beendet (Exit-Code 137, durch Signal 9 beendet)"},
        {"engine stopped while loading (exit code 1)", "die Engine hat sich beim Laden beendet (Exit-Code 1)"},
        // The host's own words on why its series ended, carried after the executor's.
        {"engine stopped during the run (exit code 1): ended by an error: the audio server stopped",
         "die Engine hat sich w\u00e4hrend des Laufs beendet (Exit-Code 1): durch einen Fehler beendet: der "
         "Audioserver wurde beendet"},
        {"engine did not answer within 240 s", "die Engine hat nicht innerhalb von 240 s geantwortet"},
        {"engine: configuration failed: render workers: 8 asked, the host has 1 (256 frames asked)",
         "Engine: Konfiguration fehlgeschlagen: render workers: 8 asked, the host has 1 (256 Frames angefordert)"},
        // A note the report added in the test's language stays; the part before it is translated.
        {"audio dropouts at 10 voices (output_dropouts=2 at 0.23 s, stereo 10; output_dropouts=7); begrenzt durch "
         "Audio-Aussetzer im Leerlauf",
         "Audio-Aussetzer bei 10 Stimmen (output_dropouts=2 at 0.23 s, stereo 10; output_dropouts=7); begrenzt durch "
         "Audio-Aussetzer im Leerlauf"},
        {"no polyphony test measured a value to start from", "kein Polyphonietest hat einen Ausgangswert gemessen"},
        // What the table does not know stays as it is.
        {"cannot create test file (system error 17)", "cannot create test file (system error 17)"},
        {"", ""},
    };
    // A text without the English groups of its numbers.
    const auto ungrouped = [](std::string text) {
        for (std::size_t at = text.find(','); at != std::string::npos; at = text.find(',', at))
            if (at > 0 && at + 1 < text.size() && std::isdigit(static_cast<unsigned char>(text[at - 1])) != 0 &&
                std::isdigit(static_cast<unsigned char>(text[at + 1])) != 0)
                text.erase(at, 1);
            else
                ++at;
        return text;
    };
    for (const Case& c : cases) {
        EXPECT_EQ(localizeReason(c.english, kGerman), c.german) << c.english;
        // In English the writer's words, their quantities grouped as English writes them.
        EXPECT_EQ(ungrouped(localizeReason(c.english, kEnglish)), c.english);
    }
    EXPECT_EQ(localizeReason("failed at 15718 voices", kEnglish), "failed at 15,718 voices");
    EXPECT_EQ(localizeReason("stream misses at 13075 voices (main_misses=40291)", kEnglish),
              "stream misses at 13,075 voices (main_misses=40,291)");
}

}  // namespace
