/*
 * Checks the status line built from the designer's live counters: received values always appear,
 * unknown pipes and resets only when above zero. Numbers carry German thousands separators, which
 * must not depend on the process locale.
 */
#include <gtest/gtest.h>

#include <clocale>
#include <string>
#include <vector>

#include "player/windows/designer_live_status.h"

namespace sonnarius::windows {
namespace {

struct Case {
    settings::DesignerLiveCounters counters;
    std::string text;
};

TEST(DesignerLiveStatus, UnknownPipesAndResetsAreNamedOnlyWhenThereAreAny) {
    const std::vector<Case> cases = {
        {{0, 0, 0}, "Designer-Live: 0 Pfeifenwerte empfangen"},
        {{2, 0, 1}, "Designer-Live: 2 Pfeifenwerte empfangen | Zurückgesetzt: 1"},
        {{5, 3, 0}, "Designer-Live: 5 Pfeifenwerte empfangen | Unbekannte Pfeifen: 3"},
        {{0, 1, 2}, "Designer-Live: 0 Pfeifenwerte empfangen | Unbekannte Pfeifen: 1 | Zurückgesetzt: 2"},
        // The counters wrap at 32 bits; the largest value is printed whole, as German groups it.
        {{4294967295u, 0, 0}, "Designer-Live: 4.294.967.295 Pfeifenwerte empfangen"},
    };
    for (const Case& c : cases) EXPECT_EQ(designerLiveStatusText(c.counters), c.text);
}

// The window's German grouping, whatever the process locale says.
TEST(DesignerLiveStatus, NumbersAreGroupedAsGermanUnderEveryLocale) {
    const char* before = std::setlocale(LC_ALL, nullptr);
    // The text is copied because a later setlocale call may overwrite the string that `before`
    // points to.
    const std::string saved = before != nullptr ? before : "C";
    const std::string plain = designerLiveStatusText({1234567, 0, 0});
    // A failed setlocale leaves the locale as it was, so skipping here needs no restore.
    if (std::setlocale(LC_ALL, "de_DE.UTF-8") == nullptr) GTEST_SKIP() << "de_DE.UTF-8 is not installed";
    const std::string german = designerLiveStatusText({1234567, 0, 0});
    // Restored before the expectations, so that later tests in this process do not run under the
    // German locale.
    std::setlocale(LC_ALL, saved.c_str());
    EXPECT_EQ(plain, "Designer-Live: 1.234.567 Pfeifenwerte empfangen");
    EXPECT_EQ(german, plain);
}

}  // namespace
}  // namespace sonnarius::windows
