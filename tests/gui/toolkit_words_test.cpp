// The toolkit's own words follow the language of the program's windows: the stock buttons of its
// message boxes and dialogs and the desktop's file dialog, as both programs open them. German windows
// had "No" and "Yes", "Close", and a file dialog of "Cancel", "Save", "Home" and "Other Locations"
// in them. Read from the widgets themselves: the toolkit's buttons and the desktop's labels.
#include <gtest/gtest.h>

#include <wx/app.h>
#include <wx/button.h>
#include <wx/control.h>
#include <wx/filedlg.h>
#include <wx/msgdlg.h>
#include <wx/sizer.h>

#include <algorithm>
#include <string>
#include <vector>

#include "gui/boxes.h"
#include "gui/modal_boxes.h"
#include "gui/window_language.h"
#include "tests/support/common/temp_folder.h"
#include "tests/support/gui/desktop_texts.h"

namespace sonnarius::gui {
namespace {

struct ToolkitWords {
    WindowLanguage language;
    const char* yes;
    const char* no;
    const char* close;
    std::vector<std::string> saveDialog;  // among what the save dialog shows
    const char* program;                  // the Type of an executable in its list
};

const ToolkitWords kWords[] = {
    {WindowLanguage::german, "Ja", "Nein", "Schließen",
     {"Name:", "Persönlicher Ordner", "Andere Orte", "Größe", "Typ", "Abbrechen", "Speichern"}, "Programm"},
    {WindowLanguage::english, "Yes", "No", "Close",
     {"Name:", "Home", "Other Locations", "Size", "Type", "Cancel", "Save"}, "Program"},
};

// The labels of `box`'s buttons `ids`, as they show, read from inside its own loop.
std::vector<std::string> buttonLabels(wxDialog& box, std::vector<int> ids) {
    std::vector<std::string> labels;
    ModalBoxes boxes;
    // Queued before the box's loop starts: it runs inside that loop, once the box has made its buttons.
    wxTheApp->CallAfter([&] {
        for (const int id : ids) {
            const auto* button = dynamic_cast<const wxControl*>(box.FindWindow(id));
            labels.push_back(button != nullptr ? button->GetLabelText().utf8_string() : std::string("(none)"));
        }
        box.EndModal(wxID_CANCEL);
    });
    boxes.run(box);
    return labels;
}

class ToolkitLanguage : public ::testing::Test {
protected:
    // Back to the language the test program started the toolkit in.
    ~ToolkitLanguage() override { useToolkitLanguage(WindowLanguage::german); }
};

TEST_F(ToolkitLanguage, AQuestionsButtonsSpeakTheWindowsLanguage) {
    for (const ToolkitWords& w : kWords) {
        SCOPED_TRACE(w.yes);
        useToolkitLanguage(w.language);
        MessageBox question(nullptr, "?", "Sonnarius", wxYES_NO | wxNO_DEFAULT | wxICON_QUESTION);
        EXPECT_EQ(buttonLabels(question, {wxID_NO, wxID_YES}), (std::vector<std::string>{w.no, w.yes}));
        // A notice closed by its one stock button, as the launcher's privacy notice is.
        Dialog notice(nullptr, wxID_ANY, "Sonnarius");
        auto* sizer = new wxBoxSizer(wxVERTICAL);
        sizer->Add(notice.CreateStdDialogButtonSizer(wxCLOSE));
        notice.SetSizerAndFit(sizer);
        EXPECT_EQ(buttonLabels(notice, {wxID_CLOSE}), std::vector<std::string>{w.close});
    }
}

TEST_F(ToolkitLanguage, TheDesktopsFileDialogSpeaksTheWindowsLanguage) {
    const fixtures::TempFolder folder;
    for (const ToolkitWords& w : kWords) {
        SCOPED_TRACE(w.yes);
        useToolkitLanguage(w.language);
        wxFileDialog dialog(nullptr, "Profil speichern", folder.path().string(), "profil.json",
                            "JSON (*.json)|*.json", wxFD_SAVE | wxFD_OVERWRITE_PROMPT);
        // The desktop's dialog is made with the toolkit's, its places, columns and buttons with it.
        const std::vector<std::string> shown = testing::desktopTexts(dialog.GetHandle());
        for (const std::string& word : w.saveDialog)
            EXPECT_NE(std::find(shown.begin(), shown.end(), word), shown.end()) << word << " in: " << testing::joinedTexts(shown);
        EXPECT_EQ(testing::desktopTypeWord("Program"), w.program);
    }
}

}  // namespace
}  // namespace sonnarius::gui
