/*
 * Checks the setter window without opening it: where its controls lie, which command a button id
 * stands for and which buttons are lit. The control id ties the three together, since layout,
 * action and light are all looked up by it. Generals are 6200 plus the piston, final digits 6180
 * plus the digit, and divisionals 6300 + 16 * manual + piston. A change to this numbering
 * therefore has to be made in all three places.
 */
#include "player/windows/setter_panel.h"

#include <gtest/gtest.h>

#include <algorithm>

namespace sonnarius::windows {
namespace {

// Returns null when the panel has no such button, which the tests use to prove absence. The
// pointer leads into the panel's own controls, so the panel must outlive it.
const WindowControl* buttonOf(const SetterPanel& panel, int id) {
    const auto it = std::find_if(panel.controls.begin(), panel.controls.end(),
                                 [id](const WindowControl& c) { return c.kind == WindowControl::Kind::Toggle && c.id == id; });
    return it == panel.controls.end() ? nullptr : &*it;
}

// Keeps the order of the controls, so a comparison also checks the order of the rows.
std::vector<std::string> labels(const SetterPanel& panel) {
    std::vector<std::string> out;
    for (const WindowControl& c : panel.controls)
        if (c.kind == WindowControl::Kind::Label) out.push_back(c.label);
    return out;
}

TEST(SetterPanel, ManualRowsRunFromTheHighestIdThenGeneralsAndTheWindowFitsThem) {
    const SetterPanel panel = setterPanelLayout({{1, "Pedal"}, {2, "Hauptwerk"}, {3, "Schwellwerk"}}, 10, 10);
    EXPECT_EQ(labels(panel), (std::vector<std::string>{"Schwellwerk", "Hauptwerk", "Pedal", "Generale", "Endziffer"}));
    // Manual 3's first divisional on the top row, manual 1's on the third.
    EXPECT_EQ(buttonOf(panel, 6300 + 16 * 3 + 1)->rect, WindowRect::at(125, 38, 56, 31));
    // Pistons are 61 apart and rows 41: the tenth starts at 125 + 9 * 61 = 674. Three manual rows
    // put the generals at 38 + 3 * 41 = 161, and the height is that plus 252.
    EXPECT_EQ(buttonOf(panel, 6300 + 16 * 1 + 10)->rect, WindowRect::at(674, 38 + 2 * 41, 56, 31));
    EXPECT_EQ(buttonOf(panel, 6201)->rect.top, 161);
    EXPECT_EQ(buttonOf(panel, 6190)->rect, WindowRect::at(665, 161 + 47, 48, 31));
    EXPECT_EQ(buttonOf(panel, 6166)->label, ">>>");
    EXPECT_EQ(buttonOf(panel, kSetterLoadId)->rect, WindowRect::at(541, 161 + 139, 143, 34));
    EXPECT_EQ(panel.width, 800);
    EXPECT_EQ(panel.height, 413);
}

TEST(SetterPanel, RowsShowAtMostTenPistonsAndManualsOutside0To127None) {
    // The second argument counts divisionals, the third generals. Only manual 0 is in range, so
    // there is a single manual row; if 128 were let in, "Far" would come first.
    const SetterPanel panel = setterPanelLayout({{-1, "Minus"}, {0, "Null"}, {128, "Far"}}, 3, 12);
    EXPECT_NE(buttonOf(panel, 6210), nullptr);
    EXPECT_EQ(buttonOf(panel, 6211), nullptr);  // pistons 11 and 12 exist but have no button
    EXPECT_NE(buttonOf(panel, 6300 + 3), nullptr);
    EXPECT_EQ(buttonOf(panel, 6300 + 4), nullptr);
    EXPECT_EQ(labels(panel).front(), "Null");
    EXPECT_EQ(panel.height, 38 + 41 + 252);
    // A negative size shows no pistons.
    EXPECT_EQ(buttonOf(setterPanelLayout({}, 10, -5), 6201), nullptr);
}

TEST(SetterPanel, EachButtonPostsItsCommand) {
    using What = SetterButtonAction::What;
    struct Case {
        int id;
        What what;
        std::int32_t value, manualId;
    };
    // The ids probe the edges of each range. 6163 is a step of 0, which is still a Step and not
    // None. 6200 would be general 0 and 8348 = 6300 + 16 * 128 would be manual 128, so neither
    // does anything.
    const Case cases[] = {{6151, What::ToggleSet, 0, 0},   {6152, What::MasterCancel, 0, 0},
                          {6153, What::Save, 0, 0},        {6154, What::Load, 0, 0},
                          {6160, What::Step, -100, 0},     {6163, What::Step, 0, 0},
                          {6166, What::Step, 100, 0},      {6167, What::None, 0, 0},
                          {6180, What::FinalDigit, 0, 0},  {6190, What::FinalDigit, 10, 0},
                          {6200, What::None, 0, 0},        {6203, What::General, 3, 0},
                          {6211, What::None, 0, 0},        {6300 + 16 * 2 + 7, What::Divisional, 7, 2},
                          {6300 + 16 * 127 + 10, What::Divisional, 10, 127}, {8348, What::None, 0, 0}};
    for (const Case& c : cases) {
        const SetterButtonAction a = setterButtonAction(c.id);
        EXPECT_EQ(a.what, c.what) << c.id;
        EXPECT_EQ(a.value, c.value) << c.id;
        EXPECT_EQ(a.manualId, c.manualId) << c.id;
    }
}

TEST(SetterPanel, LitButtonsFollowTheSettersStateAndTheLastDigit) {
    SetterLights lights;
    // Steps 30 and 20 both end in 0, so the step alone cannot tell digit 10 from digit 0;
    // lastDigit decides between them.
    lights.litSequenceStep = 30;  // final digit 10 at step 27 reached 30
    lights.lastDigit = 10;
    EXPECT_TRUE(setterButtonLit(6190, lights));
    EXPECT_FALSE(setterButtonLit(6180, lights));
    lights.litSequenceStep = 20;  // final digit 0 at step 27 reached 20
    lights.lastDigit = 0;
    EXPECT_TRUE(setterButtonLit(6180, lights));
    EXPECT_FALSE(setterButtonLit(6190, lights));
    // 127 ends in 7 and lights digit 7 although lastDigit is still 0: the last digit matters only
    // for steps ending in 0.
    lights.litSequenceStep = 127;
    EXPECT_TRUE(setterButtonLit(6187, lights));
    // -1 means no step is lit, so digit 0 stays dark even though lastDigit is 0.
    lights.litSequenceStep = -1;
    EXPECT_FALSE(setterButtonLit(6180, lights));

    lights.litGeneral = 3;
    EXPECT_TRUE(setterButtonLit(6203, lights));
    EXPECT_FALSE(setterButtonLit(6204, lights));
    // The map is keyed by manual: piston 4 lights on manual 2 (6336) but not on manual 3 (6352).
    lights.litDivisional[2] = 4;
    EXPECT_TRUE(setterButtonLit(6300 + 32 + 4, lights));
    EXPECT_FALSE(setterButtonLit(6300 + 48 + 4, lights));
    EXPECT_FALSE(setterButtonLit(6151, lights));
    lights.setArmed = true;
    EXPECT_TRUE(setterButtonLit(6151, lights));
    EXPECT_FALSE(setterButtonLit(6152, lights));  // MASTER CANCEL never lights
}

TEST(SetterPanel, PositionAndStatusTexts) {
    EXPECT_EQ(setterPositionText(0), "000");
    EXPECT_EQ(setterPositionText(42), "042");
    // Three digits are the least width, not a limit; longer numbers are not cut.
    EXPECT_EQ(setterPositionText(1234), "1234");
    // With an empty message the armed flag picks the line; a message, as in the last check, takes
    // precedence over it.
    EXPECT_EQ(setterStatusLine("", false), "Bereit: SET, dann einen Piston wählen, um die Registrierung zu speichern");
    EXPECT_EQ(setterStatusLine("", true), "SET aktiv: nächsten Piston zum Speichern wählen");
    // The setter's own refusals come in the program's words; the window says them in German.
    EXPECT_EQ(setterStatusLine("Unknown piston: 11", true), "Unbekannter Piston: 11");
}

}  // namespace
}  // namespace sonnarius::windows
