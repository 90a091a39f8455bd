// Every text the player's windows show is German, as their headings are: a table of each window's
// texts (headings, labels, buttons, status lines, questions and file dialogs) from the functions and
// constants the windows take them from, checked for words of another language. Names the organ
// gives (stops, divisions, perspectives) are its own and not in the table.
#include <gtest/gtest.h>

#include <cctype>
#include <set>
#include <string>
#include <vector>

#include "player/measure/acoustic_test.h"
#include "player/measure/conductor.h"
#include "player/registration/crescendo.h"
#include "player/registration/romantic_combinations.h"
#include "player/windows/calibration_layout.h"
#include "player/windows/combinations_layout.h"
#include "player/windows/combinations_session.h"
#include "player/windows/crescendo_layout.h"
#include "player/windows/crescendo_session.h"
#include "player/windows/keyboard_layout.h"
#include "player/windows/main_layout.h"
#include "player/windows/main_window_model.h"
#include "player/windows/series_banner_layout.h"
#include "player/windows/setter_panel.h"
#include "player/windows/status_text.h"
#include "player/windows/tuning_editor.h"
#include "player/windows/tuning_layout.h"
#include "player/windows/voicing_layout.h"

namespace sonnarius::windows {
namespace {

struct Text {
    std::string window;
    std::string text;
};

void addControls(std::vector<Text>& out, const std::string& window, const std::vector<WindowControl>& controls) {
    for (const WindowControl& c : controls)
        if (!c.label.empty()) out.push_back({window, c.label});
}

void addAid(std::vector<Text>& out, const std::string& window, const AidProfileTexts& t) {
    for (const std::string* text : {&t.caption, &t.askCaption, &t.askUnsaved, &t.busy, &t.saveFailed, &t.refused,
                                    &t.filterName, &t.saveTitle, &t.loadTitle})
        out.push_back({window, *text});
}

std::vector<Text> windowTexts() {
    std::vector<Text> out;
    // The main window: headings, buttons, the mixer, the keyboards' names and every form of the
    // status line.
    for (const char* text : {kTopHeading, kPanelHeading, kOtherRegisters, kLoadingStatus, kMixerHeading, kLevelCaption,
                             kDelayCaption})
        out.push_back({"main", text});
    for (const char* label : kCommandLabels) out.push_back({"main", label});
    KeyboardInfo keyboard;
    keyboard.manualId = 2;
    keyboard.name = "Hauptwerk";
    out.push_back({"main", keyboardLabel(keyboard)});
    StatusFigures figures;
    figures.startupCacheLoading = false;
    for (const char* state : {"off", "loaded", "rebuilt"}) {
        figures.startupCache = state;
        out.push_back({"main", statusText(figures)});
    }
    figures.startupCacheLoading = true;
    out.push_back({"main", statusText(figures)});
    for (std::int32_t stage = 0; stage <= 7; ++stage) {
        figures.bench = {stage, true, 1, 2, 3, 4};
        out.push_back({"main", statusText(figures)});
    }
    figures.bench = {};
    figures.directReadError = 5;
    figures.directReadFailures = 3;
    out.push_back({"main", statusText(figures)});
    // The questions' buttons.
    for (const char* label : {kYesLabel, kNoLabel, kCancelLabel}) out.push_back({"question", label});

    // The setter.
    addControls(out, "setter", setterPanelLayout({{1, "Pedal"}}, 10, 10).controls);
    for (const char* text : {kSetterTitle, kSetterIdleStatus, kSetterArmedStatus}) out.push_back({"setter", text});

    // The crescendo and the combinations.
    addControls(out, "crescendo", crescendoLayout({kCrescendoWindowWidth, kCrescendoWindowHeight}).controls);
    registration::crescendo::View crescendo;
    crescendo.mode = "visible";
    crescendo.errorText = "x";
    out.push_back({"crescendo", crescendoStatusLine(crescendo, true)});
    crescendo.mode = "blind";
    out.push_back({"crescendo", crescendoStatusLine(crescendo, false)});
    addAid(out, "crescendo", crescendoTexts());
    addControls(out, "combinations",
                combinationsLayout({"Tutti"}, {kCombinationsWindowWidth, kCombinationsWindowHeight}).controls);
    registration::romantic::View combinations;
    out.push_back({"combinations", combinationsStatusLine(combinations, true)});
    out.push_back({"combinations", combinationsStatusLine(combinations, false)});
    out.push_back({"combinations", kCombinationsTitle});
    addAid(out, "combinations", combinationsTexts());

    // The tuning and custom temperament windows.
    addControls(out, "tuning", tuningControls(true));
    for (const std::string& entry : temperamentEntries({})) out.push_back({"tuning", entry});
    settings::TuningSettings tuning;
    for (const bool known : {false, true}) {
        TuningFigures f;
        f.originalKnown = known;
        const TuningLabels labels = tuningLabels(tuning, f);
        for (const std::string* text : {&labels.status, &labels.a1, &labels.flue, &labels.attraction, &labels.time})
            out.push_back({"tuning", *text});
    }
    addControls(out, "custom temperament", customTemperamentControls());

    // The voicing window, its grid's headings and the filter window.
    addControls(out, "voicing", voicingWindowLayout({1700, 860}, 2).controls);
    for (int column = 0; column <= 4; ++column) out.push_back({"voicing", voicingColumnHeading(column, 2, "Hauptwerk")});
    out.push_back({"voicing", kBaseHarmHeading});
    out.push_back({"voicing", kPipeHeading});
    addControls(out, "filter", filterWindowControls({"Hauptwerk"}));

    // The measurement windows: the acoustic calibration window in every state of its test, and the
    // series banner running, finished and failed (the failure's reason is the series' own words,
    // as its files give it, and is not in the table).
    out.push_back({"calibration", kCalibrationTitle});
    for (const CalibrationButton& b : kCalibrationButtons) out.push_back({"calibration", b.label});
    for (std::uint32_t state = 0; state <= 8; ++state)
        for (const bool musical : {false, true}) {
            measure::AcousticView view;
            view.state = state;
            view.voices = 120;
            view.target = 90;
            view.run = 2;
            view.musical = musical;
            out.push_back({"calibration", calibrationStatusText(view)});
        }
    out.push_back({"banner", kBannerTitle});
    out.push_back({"banner", kBannerButtonCaption});
    for (const char* mode : {"streaming", "compressed", "allram"})
        for (int end = 0; end <= 2; ++end) {
            measure::Conductor::Status status;
            status.mode = mode;
            status.workers = 4;
            status.ioWorkers = 2;
            status.buffer = 256;
            status.run = 1;
            status.runs = 3;
            status.speed = 100.0;
            status.stereo = 300;
            status.bestStereo = 320;
            status.bestSpeed = 110.0;
            status.disturbances = 1;
            status.progressIndex = 2;
            status.progressTotal = 5;
            status.finished = end == 1;
            status.failed = end == 2;
            out.push_back({"banner", formatSeriesBanner(status)});
            out.push_back({"banner", seriesBannerProgress(status)});
        }
    return out;
}

// Words of another language that the windows once showed (or a reader would take for such).
const std::set<std::string> kForeign = {
    "Workers", "Voices", "Peak", "Stolen", "Rejected", "drops", "Evicted", "Misses", "Pinned", "Active",
    "Evictable", "Release", "voices", "Startup", "loading", "loaded", "rebuilt", "Load", "fade",
    "releases", "only", "BENCH", "avg", "written", "chord", "repeats", "tails", "performance", "Delay", "Undo",
    "Ranks", "Pitch", "Brightness", "Presence", "BaseHarm", "Generals", "Organ", "player", "MASTER", "CANCEL",
    "Close", "Save", "Open", "Cancel", "Yes", "No", "Level", "Settings", "ERROR", "FAILED", "reads", "fallback",
    "See", "and", "the", "of", "with", "Stage", "Visible", "changed", "error"};

std::vector<std::string> words(const std::string& text) {
    std::vector<std::string> out;
    std::string word;
    for (const char c : text) {
        if (std::isalpha(static_cast<unsigned char>(c)) != 0) {
            word += c;
        } else if (!word.empty()) {
            out.push_back(word);
            word.clear();
        }
    }
    if (!word.empty()) out.push_back(word);
    return out;
}

TEST(WindowLanguage, EveryWindowTextIsGerman) {
    const std::vector<Text> texts = windowTexts();
    EXPECT_GT(texts.size(), 100u);
    for (const Text& t : texts) {
        EXPECT_FALSE(t.text.empty()) << t.window;
        for (const std::string& word : words(t.text))
            EXPECT_EQ(kForeign.count(word), 0u) << t.window << ": \"" << word << "\" in \"" << t.text << "\"";
    }
}

}  // namespace
}  // namespace sonnarius::windows
