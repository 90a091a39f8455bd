// Every window of the player under a desktop font of 16 points (ctest runs this suite alone on a
// screen of 1024 x 768 whose desktop gives "DejaVu Sans 16" in its settings.ini, as a person's
// choice of a large font does): each control at least as high as the toolkit draws it in that font,
// each text wrapped into its box, and what the voicing grid paints laid out for its font. The voicing
// grid's headings overlapped and its values lay over the sliders, the setter's status line was cut
// at its bottom and the tuning window's temperament list was clipped: their sizes were the given
// ones, made for a font of 10 points.
#include <gtest/gtest.h>

#include <wx/button.h>
#include <wx/checkbox.h>
#include <wx/choice.h>
#include <wx/radiobut.h>
#include <wx/stattext.h>
#include <wx/textctrl.h>

#include <chrono>
#include <functional>
#include <string>
#include <vector>

#include "player/windows/combinations_window.h"
#include "player/windows/crescendo_window.h"
#include "player/windows/custom_temperament_window.h"
#include "player/windows/setter_frame.h"
#include "player/windows/tuning_window.h"
#include "player/windows/voicing_layout.h"
#include "player/windows/voicing_window.h"
#include "tests/player/windows/windows/tool_windows_fixture.h"
#include "tests/support/gui/artefacts.h"
#include "tests/support/gui/event_loop.h"
#include "tests/support/gui/screen_faults.h"

namespace sonnarius::windows::testing {
namespace {

using namespace std::chrono_literals;

std::string nameOf(const wxWindow& control) {
    const wxRect r = control.GetRect();
    return wxString(control.GetClassInfo()->GetClassName()).utf8_string() + " \"" + control.GetLabel().utf8_string() + "\" at " +
           std::to_string(r.x) + "," + std::to_string(r.y) + " " + std::to_string(r.width) + "x" +
           std::to_string(r.height);
}

// The controls of `window` (its shown ones) that the font does not fit: a control of the toolkit
// lower than it draws itself in the font, a text taller, wrapped at its box's width, than its box.
void addControlFaults(wxWindow& window, std::vector<std::string>& faults) {
    for (wxWindow* child : window.GetChildren()) {
        if (!child->IsShown()) continue;
        const wxSize size = child->GetSize();
        // A field's best size grows with the size it was given: it is judged by its line.
        const bool drawnByTheToolkit = dynamic_cast<wxChoice*>(child) != nullptr ||
                                       dynamic_cast<wxButton*>(child) != nullptr ||
                                       dynamic_cast<wxCheckBox*>(child) != nullptr ||
                                       dynamic_cast<wxRadioButton*>(child) != nullptr;
        if (dynamic_cast<wxTextCtrl*>(child) != nullptr && size.y < child->GetCharHeight() + 8)
            faults.push_back(nameOf(*child) + " is lower than its line and frame");
        if (drawnByTheToolkit && size.y < child->GetBestSize().y)
            faults.push_back(nameOf(*child) + " is lower than the " + std::to_string(child->GetBestSize().y) +
                             " pixels the toolkit draws it in");
        if (auto* text = dynamic_cast<wxStaticText*>(child); text != nullptr && !text->GetLabel().empty()) {
            TextMetrics font;
            font.lineHeight = text->GetCharHeight();
            font.lineWidth = [text](std::string_view line) {
                return static_cast<std::int32_t>(text->GetTextExtent(wxString::FromUTF8(line.data(), line.size())).x);
            };
            const std::string label = text->GetLabel().utf8_string();
            const int needed = wrappedLines(font, label, size.x) * font.lineHeight;
            if (needed > size.y)
                faults.push_back(nameOf(*text) + ": its lines need " + std::to_string(needed) + " pixels");
        }
        addControlFaults(*child, faults);
    }
}

class LargeFontWindows : public ToolWindows {
protected:
    void expectHoldsItsTexts(wxTopLevelWindow& window, const std::string& name) {
        SCOPED_TRACE(name);
        ASSERT_TRUE(gui::testing::settledOnScreen(window));
        std::vector<std::string> faults;
        addControlFaults(window, faults);
        EXPECT_TRUE(faults.empty()) << gui::testing::describeFaults(faults);
        const std::vector<std::string> shown = gui::testing::faultsOnScreen(window);
        EXPECT_TRUE(shown.empty()) << gui::testing::describeFaults(shown);
        EXPECT_EQ(gui::testing::saveScreenshot(window, "large-font", name), "");
    }
};

TEST_F(LargeFontWindows, EveryWindowHoldsItsTextsInTheDesktopsFont) {
    // 16 points are some 21 pixels of font and 25 of line; the default's lines are 17.
    ASSERT_GE(frame->canvas().GetCharHeight(), 23) << "the desktop's font is not the large one";
    expectHoldsItsTexts(*frame, "main-window");
    struct Case {
        const char* name;
        std::function<wxTopLevelWindow*()> open;
    };
    std::vector<Case> cases;
    for (const ButtonWindow& b : kButtonWindows) {
        cases.push_back({b.name, [&, b] { return open(b); }});
        if (b.button == kTuningButtonId)
            cases.push_back({"custom-temperament", [&]() -> wxTopLevelWindow* {
                                 if (frame->tuningWindow() == nullptr) return nullptr;
                                 frame->tuningWindow()->openCustomTemperamentWindow();
                                 return frame->tuningWindow()->customWindow();
                             }});
    }
    cases.push_back({"voicing-filters", [&]() -> wxTopLevelWindow* {
                         VoicingWindow* voicing = frame->voicingWindow();
                         if (voicing == nullptr) return nullptr;
                         voicing->grid().leftDown(20, voicing->grid().geometry().headerHeight + 5, false);
                         voicing->grid().leftUp();
                         wxCommandEvent details(wxEVT_BUTTON, kFilterDetailsId);
                         voicing->GetEventHandler()->ProcessEvent(details);
                         return voicing->filterWindow();
                     }});
    for (const Case& c : cases) {
        wxTopLevelWindow* window = c.open();
        ASSERT_NE(window, nullptr) << c.name << " did not open";
        expectHoldsItsTexts(*window, c.name);
    }

    // What the voicing grid paints, in its font: two lines of headings, the values beside their
    // tracks, the pipes' and the base harmonic's columns as wide as their texts.
    VoicingGrid& grid = frame->voicingWindow()->grid();
    const VoicingGridGeometry& g = grid.geometry();
    const int line = grid.GetCharHeight();
    const auto width = [&](const char* text) { return grid.GetTextExtent(wxString::FromUTF8(text)).x; };
    const int column = gridColumnWidth(grid.GetClientSize().x, 2, g);
    EXPECT_GE(g.headerHeight, 2 * line);
    EXPECT_GE(g.rowHeight, line);
    EXPECT_GE(g.labelWidth, width("MIDI 127"));
    EXPECT_GE(g.valueWidth, width("-100,00"));
    EXPECT_GE(g.baseHarmWidth, width(kBaseHarmHeading));
    EXPECT_GT(column - g.besideTrack(), 10) << "no track beside the values";
}

}  // namespace
}  // namespace sonnarius::windows::testing
