/*
 * Turns the launcher's questions and notices into modal boxes. Each asking or telling method
 * builds its dialog on the stack under parent_, converts the texts for the toolkit and runs the
 * dialog through boxes_, which returns the button's id. Because they all share that one object,
 * dismissOpen has a single place to ask for an open box to end.
 */
#include "launcher/app/dialog_prompter.h"

#include <wx/button.h>
#include <wx/dialog.h>
#include <wx/filedlg.h>
#include <wx/hyperlink.h>
#include <wx/msgdlg.h>
#include <wx/generic/msgdlgg.h>
#include <wx/sizer.h>
#include <wx/stattext.h>

#include "gui/boxes.h"
#include "launcher/app/widget_text.h"

namespace sonnarius::app {
namespace {

long iconStyle(PromptIcon icon) {
    switch (icon) {
        case PromptIcon::Warning: return wxICON_WARNING;
        case PromptIcon::Question: return wxICON_QUESTION;
        default: return wxICON_INFORMATION;
    }
}

}  // namespace

bool DialogPrompter::dismissOpen() { return boxes_.dismissOpen(); }

bool DialogPrompter::askYesNo(const std::string& caption, const std::string& text, PromptIcon icon) {
    // wxNO_DEFAULT makes No the default button, so a hasty Enter confirms nothing.
    gui::MessageBox dialog(parent_, widgetText(text), widgetText(caption),
                                  wxYES_NO | wxNO_DEFAULT | iconStyle(icon));
    // Escape and the box's close button give the safe answer, No: without a Cancel button the
    // toolkit would take them as the affirmative answer, Yes (cancel the test, quit, submit).
    dialog.SetEscapeId(wxID_NO);
    // Any result but an explicit Yes counts as No.
    return boxes_.run(dialog) == wxID_YES;
}

void DialogPrompter::tell(const std::string& caption, const std::string& text, PromptIcon icon) {
    gui::MessageBox dialog(parent_, widgetText(text), widgetText(caption), wxOK | iconStyle(icon));
    boxes_.run(dialog);
}

std::optional<std::string> DialogPrompter::askSavePath(const std::string& caption, const std::string& proposed,
                                                       const std::string& filterText, const std::string& pattern) {
    // The toolkit reads the filter as description, bar, pattern, as in "Text files|*.txt". With
    // wxFD_OVERWRITE_PROMPT the dialog itself asks before it accepts an existing file.
    wxFileDialog dialog(parent_, widgetText(caption), wxString(), widgetName(proposed),
                        widgetName(filterText + "|" + pattern), wxFD_SAVE | wxFD_OVERWRITE_PROMPT);
    if (boxes_.run(dialog) != wxID_OK) return std::nullopt;
    return dialog.GetPath().utf8_string();
}

void DialogPrompter::showPrivacyNotice(const std::string& caption, const std::string& instruction,
                                       const std::string& content, const std::string& link) {
    gui::Dialog dialog(parent_, wxID_ANY, widgetText(caption), wxDefaultPosition, wxDefaultSize,
                    wxDEFAULT_DIALOG_STYLE | wxRESIZE_BORDER);
    auto* sizer = new wxBoxSizer(wxVERTICAL);
    auto* heading = new wxStaticText(&dialog, wxID_ANY, wxString());
    // SetLabelText shows an "&" in the text as it is; as a plain label the toolkit would take it
    // for a shortcut mark and swallow it.
    heading->SetLabelText(widgetText(instruction));
    heading->SetFont(heading->GetFont().Bold().Scaled(1.2f));
    sizer->Add(heading, 0, wxALL, dialog.FromDIP(12));
    auto* body = new wxStaticText(&dialog, wxID_ANY, wxString());
    body->SetLabelText(widgetText(content));
    // Wrapping must come before SetSizerAndFit, which takes the window's size from the wrapped
    // text; unwrapped, a long paragraph would ask for its full width on one line.
    body->Wrap(dialog.FromDIP(520));
    sizer->Add(body, 1, wxLEFT | wxRIGHT | wxEXPAND, dialog.FromDIP(12));
    // The link opens in the user's browser (no shell in between).
    if (!link.empty())
        sizer->Add(new wxHyperlinkCtrl(&dialog, wxID_ANY, widgetName(link), widgetName(link)), 0, wxALL,
                   dialog.FromDIP(12));
    sizer->Add(dialog.CreateStdDialogButtonSizer(wxCLOSE), 0, wxALL | wxEXPAND, dialog.FromDIP(8));
    dialog.SetSizerAndFit(sizer);
    dialog.SetEscapeId(wxID_CLOSE);
    // The handler may hold the dialog by reference, since the dialog outlives the modal loop that
    // run drives.
    dialog.Bind(wxEVT_BUTTON, [&dialog](wxCommandEvent&) { dialog.EndModal(wxID_CLOSE); }, wxID_CLOSE);
    boxes_.run(dialog);
}

}  // namespace sonnarius::app
