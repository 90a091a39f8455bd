// The acoustic calibration window's status text, button states and hit areas.
#include <gtest/gtest.h>

#include "player/windows/calibration_layout.h"

namespace sonnarius::windows {
namespace {

using measure::AcousticCommand;
using measure::AcousticView;

// The view's numbers are, in order, the state, the sounding voices, the target and the run's index
// from 0; the index 1 is shown as run 2. The flag at the end turns the third number from a target
// count into a tempo in percent, so 36 reads "Tempo: 36 %".
TEST(CalibrationLayout, StatusTextNamesTheStateTheLoadAndTheRun) {
    const struct {
        AcousticView view;
        const char* text;
    } cases[] = {
        {{0, 0, 500, 0, false}, "AKUSTISCHER PERFORMANCE-TEST BEREIT\r\nAktive Stereostimmen: 0 | Ziel: 500\r\nDurchlauf: 1"},
        {{2, 1480, 1400, 1, false}, "Belastungsreduzierung\r\nAktive Stereostimmen: 1.480 | Ziel: 1.400\r\nDurchlauf: 2"},
        {{7, 212, 36, 4, true}, "OK-Last halten: erneute Fehler mit STOP melden\r\nAktive Stereostimmen: 212 | Tempo: 36 %\r\n"
                                "Durchlauf: 5"},
        // After the fifth run the index reads 5, not 6; an unknown state reads as aborted.
        {{4, 0, 0, 5, false}, "Fünf Durchläufe abgeschlossen\r\nAktive Stereostimmen: 0 | Ziel: 0\r\nDurchlauf: 5"},
        {{9, 3, 10, 0, true}, "Test abgebrochen\r\nAktive Stereostimmen: 3 | Tempo: 10 %\r\nDurchlauf: 1"},
    };
    for (const auto& c : cases) EXPECT_EQ(calibrationStatusText(c.view), c.text);
}

// The flags follow the buttons from top to bottom. The last one, abort, stays enabled in all eight
// states, even after the fifth run has finished.
TEST(CalibrationLayout, EachStateEnablesTheAnswersItTakes) {
    using E = std::array<bool, 4>;
    const struct {
        std::uint32_t state;
        E enabled;
    } cases[] = {
        {0, E{true, false, false, true}}, {1, E{false, true, false, true}}, {2, E{false, false, true, true}},
        {3, E{false, false, false, true}}, {4, E{false, false, false, true}}, {5, E{false, false, false, true}},
        {6, E{false, false, false, true}}, {7, E{false, true, false, true}},
    };
    for (const auto& c : cases) EXPECT_EQ(calibrationButtonsEnabled(c.state), c.enabled) << c.state;
}

// Left and top edges belong to a button, right and bottom edges do not: the first covers x 16 to
// 725 and y 105 to 146. The next starts at y 150, so a click at 147 falls in the gap and hits
// nothing.
TEST(CalibrationLayout, ClicksFallOnTheButtonUnderThemAndNowhereElse) {
    // Comparing with a std::string compares the characters; two plain char pointers would be
    // compared by address.
    EXPECT_EQ(kCalibrationButtons[0].label, std::string("TEST STARTEN"));
    EXPECT_EQ(kCalibrationButtons[3].label, std::string("ABBRECHEN – GESAMTEN TEST BEENDEN"));
    const struct {
        int x, y;
        std::optional<AcousticCommand> hit;
    } cases[] = {
        {16, 105, AcousticCommand::start},   {725, 146, AcousticCommand::start}, {726, 120, std::nullopt},
        {15, 120, std::nullopt},             {100, 147, std::nullopt},           {100, 150, AcousticCommand::dropout},
        {400, 236, AcousticCommand::clean},  {400, 281, AcousticCommand::abort}, {400, 282, std::nullopt},
        {400, 50, std::nullopt},  // the status text
    };
    for (const auto& c : cases) EXPECT_EQ(calibrationButtonAt(c.x, c.y), c.hit) << c.x << "," << c.y;
}

}  // namespace
}  // namespace sonnarius::windows
