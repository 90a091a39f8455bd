#include "launcher/app/wizard_frame.h"
#include "common/shown_name.h"
#include "platform/termination_signals.h"

#include <wx/button.h>
#include <wx/choice.h>
#include <wx/clipbrd.h>
#include <wx/dcclient.h>
#include <wx/gauge.h>
#include <wx/menu.h>
#include <wx/panel.h>
#include <wx/scrolwin.h>
#include <wx/settings.h>
#include <wx/stattext.h>
#include <wx/textctrl.h>
#include <wx/valtext.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <optional>

#include "gui/monitor_area.h"
#include "gui/outside_destroy.h"
#include "gui/screen_fit.h"
#include "launcher/app/result_rows.h"
#include "launcher/app/setup_texts.h"
#include "launcher/app/submit_endpoint.h"
#include "launcher/app/widget_text.h"
#include "launcher/app/window_placement.h"
#include "launcher/texts/text_format.h"
#include "launcher/texts/ui_texts.h"
#include "platform/output_failures.h"

namespace sonnarius::app {
namespace {

constexpr int kMenuPrivacy = 300;
constexpr int kTimerId = 1;

enum FontSlot { kNormal = 0, kSemibold = 1, kTitleFont = 2, kMonospace = 3 };

bool onPage(Control c, std::int32_t page) {
    const int i = static_cast<int>(c);
    switch (page) {
        case kWelcomePage: return i >= static_cast<int>(Control::Intro) && i <= static_cast<int>(Control::VoucherNote);
        case kSetupPage:
            return i >= static_cast<int>(Control::DeviceLabel) && i <= static_cast<int>(Control::SetupNotes);
        case kRunningPage: return i >= static_cast<int>(Control::Headline) && i <= static_cast<int>(Control::Notice);
        default: return c == Control::Status || c == Control::Report || c == Control::SubmitNote;
    }
}

bool isButton(Control c) { return static_cast<int>(c) >= static_cast<int>(Control::Button200); }

FontSlot fontOf(Control c) {
    switch (c) {
        case Control::Title: return kTitleFont;
        case Control::AudioHint:
        case Control::SystemLabel:
        case Control::Headline:
        case Control::Notice: return kSemibold;
        case Control::Report: return kMonospace;
        default: return kNormal;
    }
}

}  // namespace

const char* pageName(std::int32_t page) {
    switch (page) {
        case kWelcomePage: return "welcome";
        case kSetupPage: return "setup";
        case kRunningPage: return "running";
        default: return "result";
    }
}

std::string screenshotFileName(std::int32_t counter, const char* name) {
    char file[64];
    std::snprintf(file, sizeof file, "%02d_%s.bmp", static_cast<int>(counter), name);
    return file;
}

bool isScreenshotFileName(const std::string& name) {
    const std::size_t digits = name.find_first_not_of("0123456789");
    if (digits < 2 || digits == std::string::npos || name[digits] != '_' || !name.ends_with(".bmp")) return false;
    const std::string_view page(name.data() + digits + 1, name.size() - digits - 1 - 4);
    return !page.empty() && page.find_first_not_of("abcdefghijklmnopqrstuvwxyz_") == std::string_view::npos;
}

WizardFrame::WizardFrame(AppState& state, const WizardServices& services, const std::string& title)
    : gui::TopLevel<wxFrame>(nullptr, wxID_ANY, widgetText(title), wxDefaultPosition, wxDefaultSize,
              wxDEFAULT_FRAME_STYLE | wxCLIP_CHILDREN),
      state_(state),
      services_(services),
      poster_(*this),
      timer_(this, kTimerId),
      // A capture lets events run inside it, like a box: the window may only go once it returned.
      signalClose_([this] { return services_.prompter->dismissOpen() || capturing_; },
                   [this] {
                       if (!closing_) Close(true);
                   }) {
    // The program's window, whose close ends the launcher (a running test asks first): Escape does not.
    keepOpenOnEscape();
    dpi_ = FromDIP(96);

    auto* menu = new wxMenu;
    menu->Append(kMenuPrivacy, widgetText(std::string(texts::tr(state_.language, 91))));
    auto* bar = new wxMenuBar;
    bar->Append(menu, widgetText(std::string(texts::tr(state_.language, 90))));
    SetMenuBar(bar);

    panel_ = new wxPanel(this, wxID_ANY, wxDefaultPosition, wxDefaultSize, wxTAB_TRAVERSAL);
    panel_->SetBackgroundColour(wxSystemSettings::GetColour(wxSYS_COLOUR_WINDOW));
    content_ = new wxScrolledWindow(panel_, wxID_ANY, wxDefaultPosition, wxDefaultSize, wxVSCROLL | wxTAB_TRAVERSAL);
    content_->SetBackgroundColour(wxSystemSettings::GetColour(wxSYS_COLOUR_WINDOW));
    content_->ShowScrollbars(wxSHOW_SB_NEVER, wxSHOW_SB_DEFAULT);
    content_->SetScrollRate(0, FromDIP(10));
    createFonts();
    createControls();

    Bind(wxEVT_BUTTON, &WizardFrame::onButton, this);
    Bind(wxEVT_CHOICE, [this](wxCommandEvent& e) { command(e.GetId()); });
    Bind(wxEVT_MENU, [this](wxCommandEvent&) { command(kMenuPrivacy); }, kMenuPrivacy);
    Bind(wxEVT_CLOSE_WINDOW, &WizardFrame::onClose, this);
    Bind(wxEVT_SIZE, &WizardFrame::onSize, this);
    Bind(wxEVT_MOVE, &WizardFrame::onMove, this);
    Bind(wxEVT_TIMER, &WizardFrame::onTimer, this, kTimerId);
    Bind(wxEVT_DPI_CHANGED, [this](wxDPIChangedEvent& e) {
        dpi_ = FromDIP(96);
        createFonts();
        applyFonts();
        layoutPage();
        e.Skip();
    });

    placeOnScreen();
    normalPlacement_ = GetRect();
    gui::watchOutsideDestroy(*this, [this] { onDestroyedFromOutside(); });
    showPage(kWelcomePage);
}

WizardFrame::~WizardFrame() {
    timer_.Stop();
    // A submission thread posts its reply here: it must be gone before the window is.
    state_.submission.abandon();
    state_.submission.join();
}

void WizardFrame::present() {
    if (state_.settings.placementValid && state_.settings.maximized) Maximize();
    if (state_.options.autoMode && !IsMaximized()) ShowWithoutActivating();
    else Show();
    layoutPage();
}

void WizardFrame::failAutomation(const std::string& why, bool saysItCannotStart) {
    if (const Terminal* terminal = services_.terminal) {
        if (saysItCannotStart) terminal->sayWindowText(why);
        else terminal->say(texts::TerminalText::testCannotStart, {why});
    }
    state_.automationFailed = true;
    closeSoon();
}

// ---- Controls, fonts, layout ----

void WizardFrame::createFonts() {
    const wxFont base = wxSystemSettings::GetFont(wxSYS_DEFAULT_GUI_FONT);
    fonts_[kNormal] = std::make_unique<wxFont>(base);
    wxFont semibold(base);
    semibold.SetNumericWeight(600);
    fonts_[kSemibold] = std::make_unique<wxFont>(semibold);
    wxFont title(semibold);
    title.SetFractionalPointSize(semibold.GetFractionalPointSize() * 1.5);
    fonts_[kTitleFont] = std::make_unique<wxFont>(title);
    fonts_[kMonospace] = std::make_unique<wxFont>(base.GetPointSize(), wxFONTFAMILY_TELETYPE, wxFONTSTYLE_NORMAL,
                                                   wxFONTWEIGHT_NORMAL);
}

void WizardFrame::applyFonts() {
    for (int i = 0; i < kControlCount; ++i) {
        const Control c = static_cast<Control>(i);
        if (c == Control::Progress || controls_[i] == nullptr) continue;
        controls_[i]->SetFont(*fonts_[fontOf(c)]);
    }
    for (wxWindow* probe : {fieldProbe_, choiceProbe_})
        if (probe != nullptr) probe->SetFont(*fonts_[kNormal]);
}

void WizardFrame::createControls() {
    const std::int32_t lang = state_.language;
    const auto text = [&](unsigned id) { return std::string(texts::tr(lang, id)); };
    const auto label = [&](Control c, const std::string& initial) {
        wxWindow* parent = inFixedRow(c) ? static_cast<wxWindow*>(panel_) : content_;
        auto* st = new wxStaticText(parent, wxID_ANY, wxString(), wxPoint(0, 0), wxSize(10, 10), wxST_NO_AUTORESIZE);
        controls_[static_cast<int>(c)] = st;
        setLabel(c, initial);
        st->Hide();
    };
    const auto field = [&](Control c, int id, int limit, const std::string& initial, long style = 0) {
        auto* t = new wxTextCtrl(content_, id, widgetName(initial), wxPoint(0, 0), wxSize(10, 10), style);
        if (limit > 0) t->SetMaxLength(limit);
        controls_[static_cast<int>(c)] = t;
        t->Hide();
        return t;
    };
    const auto choice = [&](Control c, int id) {
        auto* ch = new wxChoice(content_, id, wxPoint(0, 0), wxSize(10, 10));
        controls_[static_cast<int>(c)] = ch;
        ch->Hide();
    };

    label(Control::Title, "");
    controls_[static_cast<int>(Control::Title)]->Show();
    label(Control::Intro, welcomeText(state_.simulatedRun(), lang));
    label(Control::NameLabel, text(40));
    field(Control::NameField, 100, 100, state_.settings.testerName);
    label(Control::NameNote, text(41));
    label(Control::EmailLabel, text(84));
    field(Control::EmailField, 104, 96, state_.settings.testerEmail);
    label(Control::VoucherNote, emailNoteText(services_.operatorInfo, lang));
    label(Control::DeviceLabel, text(43));
    choice(Control::DeviceChoice, 101);
    label(Control::AudioHint, "");
    label(Control::LatencyLabel, text(99));
    wxTextCtrl* latency = field(Control::LatencyField, 105, 3, std::to_string(state_.settings.latencyMs));
    latency->SetValidator(wxTextValidator(wxFILTER_DIGITS));
    choice(Control::BufferChoice, 106);
    label(Control::LatencyHint, text(100));
    label(Control::DriveLabel, text(46));
    choice(Control::DriveChoice, 102);
    label(Control::DriveNote, "");
    label(Control::SystemLabel, text(49));
    label(Control::SystemSummary, "");
    label(Control::SetupNotes, "");
    label(Control::Headline, "");
    label(Control::SecondLine, "");
    auto* gauge = new wxGauge(content_, wxID_ANY, 1000, wxPoint(0, 0), wxSize(10, 10));
    controls_[static_cast<int>(Control::Progress)] = gauge;
    gauge->Hide();
    label(Control::PercentLine, "");
    label(Control::Notice, runningNotice(state_.simulatedRun(), lang));
    label(Control::Status, "");
    field(Control::Report, 103, 0, "", wxTE_MULTILINE | wxTE_READONLY | wxHSCROLL | wxTE_DONTWRAP);
    label(Control::SubmitNote, "");
    for (int id = 200; id <= 203; ++id) {
        auto* b = new wxButton(panel_, id, wxString(), wxPoint(0, 0), wxSize(10, 10));
        controls_[static_cast<int>(Control::Button200) + (id - 200)] = b;
        b->Hide();
        // Presses in quick succession (a double or triple click) act once: a page change moves
        // another page's button under the pointer, which the next press would press.
        b->Bind(wxEVT_LEFT_DOWN, [this, id](wxMouseEvent& e) {
            const long time = e.GetTimestamp();
            const long interval = wxSystemSettings::GetMetric(wxSYS_DCLICK_MSEC, this);
            const bool quick = lastPressTime_ != 0 && time - lastPressTime_ >= 0 &&
                               time - lastPressTime_ <= (interval > 0 ? interval : 400);
            lastPressTime_ = time;
            pressOf_ = id;
            pressIgnored_ = quick;
            e.Skip();
        });
        // The press ends with its click (or none, released elsewhere); a key's press is no mouse's.
        b->Bind(wxEVT_LEFT_UP, [this](wxMouseEvent& e) {
            CallAfter([this] { pressOf_ = 0; });
            e.Skip();
        });
    }
    static_cast<wxButton*>(control(Control::Button200))->SetDefault();
    // Never shown or sized: what a field and a drop-down of the normal font need.
    fieldProbe_ = new wxTextCtrl(content_, wxID_ANY, "Jg");
    fieldProbe_->Hide();
    choiceProbe_ = new wxChoice(content_, wxID_ANY, wxDefaultPosition, wxDefaultSize, 1, std::array{wxString("Jg")}.data());
    choiceProbe_->Hide();
    applyFonts();
}

void WizardFrame::setLabel(Control c, const std::string& text) {
    const int i = static_cast<int>(c);
    labels_[i] = text;
    if (auto* st = dynamic_cast<wxStaticText*>(controls_[i])) st->SetLabelText(widgetText(text));
}

std::string WizardFrame::labelText(Control c) const { return labels_[static_cast<int>(c)]; }

int WizardFrame::textHeight(Control c, int width) {
    auto* st = dynamic_cast<wxStaticText*>(control(c));
    if (st == nullptr || labels_[static_cast<int>(c)].empty()) return 0;
    // Wrapping rewrites the shown text: start from the original each time.
    st->SetLabelText(widgetText(labels_[static_cast<int>(c)]));
    st->Wrap(width);
    st->InvalidateBestSize();
    return st->GetBestSize().y;
}

void WizardFrame::showControl(Control c, bool shown) { control(c)->Show(shown); }

LayoutInput WizardFrame::layoutInput() {
    const wxSize client = GetClientSize();
    LayoutInput in;
    in.page = state_.page;
    in.clientWidth = client.x;
    in.clientHeight = client.y;
    in.dpi = dpi_;
    in.scrollBarWidth = wxSystemSettings::GetMetric(wxSYS_VSCROLL_X, this);
    in.textHeight = [this](Control c, int width) { return textHeight(c, width); };
    in.captionWidth = [this](Control c) { return control(c)->GetTextExtent(control(c)->GetLabel()).x; };
    in.naturalHeight = [this](Control c) {
        // Asked of an unsized control of the same kind: a sized one reports its size as its need.
        wxWindow* probe = dynamic_cast<wxChoice*>(control(c)) != nullptr ? choiceProbe_ : fieldProbe_;
        probe->InvalidateBestSize();
        return probe->GetBestSize().y;
    };
    return in;
}

void WizardFrame::layoutPage() {
    // Its display window is gone: text cannot be measured on it any more (the toolkit would draw
    // into nothing), and nobody sees the page until the window ends.
    if (destroyedFromOutside_) return;
    panel_->SetSize(GetClientSize());
    const LayoutInput in = layoutInput();
    const PageLayout layout = app::layoutPage(in);
    const Rect& view = layout.viewport;
    content_->SetSize(view.x, view.y, view.width, view.height);
    // As high as the content, and no wider than the view: the page never scrolls sideways.
    content_->SetVirtualSize(view.width - (layout.scrolls ? in.scrollBarWidth : 0), layout.contentHeight);
    // The content's controls are placed where its scrolled origin now is.
    const wxPoint origin = content_->CalcScrolledPosition(wxPoint(0, 0));
    for (int i = 0; i < kControlCount; ++i) {
        if (!layout.placed[i]) continue;
        const Rect& r = layout.rects[i];
        const bool fixed = inFixedRow(static_cast<Control>(i));
        controls_[i]->SetSize(r.x + (fixed ? 0 : origin.x), r.y + (fixed ? 0 : origin.y), r.width, r.height);
    }
    // Tab takes the controls as the page is read, whatever order they were made in.
    wxWindow* previous[2] = {nullptr, nullptr};
    for (const Control c : readingOrder(layout)) {
        wxWindow*& before = previous[inFixedRow(c) ? 1 : 0];
        if (before != nullptr) controls_[static_cast<int>(c)]->MoveAfterInTabOrder(before);
        before = controls_[static_cast<int>(c)];
    }
    if (state_.page == kResultPage) wrapReport();
    panel_->Refresh();
    content_->Refresh();
}

void WizardFrame::showPage(std::int32_t page) {
    const std::int32_t lang = state_.language;
    for (int i = 0; i < kControlCount; ++i) {
        const Control c = static_cast<Control>(i);
        if (c != Control::Title && !isButton(c)) showControl(c, false);
    }
    state_.page = page;
    for (int i = 0; i < kControlCount; ++i)
        if (onPage(static_cast<Control>(i), page)) showControl(static_cast<Control>(i), true);

    for (int id = 200; id <= 203; ++id) {
        wxWindow* b = control(static_cast<Control>(static_cast<int>(Control::Button200) + id - 200));
        b->Hide();
        b->Enable();
    }
    static constexpr unsigned kTitles[] = {38, 42, 50, 57};
    setLabel(Control::Title, std::string(texts::tr(lang, kTitles[page])));
    const auto button = [&](int id, unsigned text) {
        wxWindow* b = control(static_cast<Control>(static_cast<int>(Control::Button200) + id - 200));
        b->SetLabel(widgetText(std::string(texts::tr(lang, text))));
        b->Show();
    };
    const bool automation = state_.options.autoMode;
    switch (page) {
        case kWelcomePage:
            button(200, 61);
            button(203, 68);
            if (!automation) control(Control::NameField)->SetFocus();
            break;
        case kSetupPage:
            button(200, 63);
            button(201, 62);
            button(203, 68);
            fillSetupPage();
            if (!automation) control(Control::DeviceChoice)->SetFocus();
            break;
        case kRunningPage:
            button(200, 64);
            setLabel(Control::Headline, "");
            setLabel(Control::SecondLine, "");
            setLabel(Control::PercentLine, "");
            static_cast<wxGauge*>(control(Control::Progress))->SetValue(0);
            break;
        default: {
            button(200, 65);
            button(201, 66);
            button(202, 67);
            button(203, 68);
            static_cast<wxTextCtrl*>(control(Control::Report))->ChangeValue(widgetText(state_.reportText));
            const bool hasEndpoint =
                !submissionEndpoint(state_.options, state_.settings, state_.simulationMode).empty();
            state_.resultStatus = resultStatusText(state_.testCancelled, incompleteTests(state_.record),
                                                   state_.simulationMode, lang);
            if (!hasEndpoint || state_.submitSucceeded) control(Control::Button202)->Disable();
            updateSubmitNote();
            showResultStatus("");
            if (!automation) control(Control::Button200)->SetFocus();
            break;
        }
    }
    if (page == kSetupPage) fitSetupPage();
    else layoutPage();
    if (page == kResultPage) fitReport();
    if (automation || !state_.options.autoShotsFolder.empty()) timer_.StartOnce(page == kRunningPage ? 1500 : 700);
}

// ---- Commands ----

void WizardFrame::command(int id) {
    if (closing_) return;
    if (id == kMenuPrivacy) {
        showPrivacyNotice();
        return;
    }
    if (id == 101) {
        devicePicked_ = true;
        return onDeviceChanged();
    }
    if (id == 106) {
        state_.settings.asioBufferChosen = true;
        return updateBufferHint();
    }
    if (id == 102) {
        drivePicked_ = true;
        return onDriveChanged();
    }
    const std::int32_t lang = state_.language;
    const std::string caption(texts::tr(lang, 36));
    switch (state_.page) {
        case kWelcomePage:
            if (id == 200) {
                const auto* name = static_cast<wxTextCtrl*>(control(Control::NameField));
                const auto* email = static_cast<wxTextCtrl*>(control(Control::EmailField));
                state_.settings.testerName = trimBlanks(name->GetValue().utf8_string());
                const std::string address = trimBlanks(email->GetValue().utf8_string());
                if (!address.empty() && !isValidEmail(address)) {
                    services_.prompter->tell(caption, std::string(texts::tr(lang, 86)), PromptIcon::Information);
                    if (!state_.options.autoMode) control(Control::EmailField)->SetFocus();
                    return;
                }
                state_.settings.testerEmail = address;
                showPage(kSetupPage);
            }
            break;
        case kSetupPage:
            if (id == 200 && control(Control::Button200)->IsEnabled()) startTest();
            if (id == 201) showPage(kWelcomePage);
            break;
        case kRunningPage:
            if (id == 200 && state_.testRunning && control(Control::Button200)->IsEnabled()) {
                if (services_.prompter->askYesNo(caption, std::string(texts::tr(lang, 55)), PromptIcon::Question)) {
                    state_.test.requestCancel();
                    control(Control::Button200)->Disable();
                }
            }
            return;  // every other command waits for the test's end
        default:
            if (id == 200) saveReport();
            if (id == 201) copyReport();
            if (id == 202 && control(Control::Button202)->IsEnabled()) submitResults(true);
            break;
    }
    if (id == 203) CallAfter([this] { Close(); });
}

void WizardFrame::showResultStatus(const std::string& line) {
    std::string text = state_.resultStatus;
    if (!line.empty()) text += "\r\n" + line;
    setLabel(Control::Status, text);
    layoutPage();
}

void WizardFrame::updateSubmitNote() {
    setLabel(Control::SubmitNote, submitNoteText(control(Control::Button202)->IsEnabled(), state_.submitting,
                                                 state_.submitSucceeded, state_.simulationMode, state_.language));
}

void WizardFrame::fitReport() {
    auto* report = static_cast<wxTextCtrl*>(control(Control::Report));
    // The text's extent in the report's font, and the control's frame and scroll bar around it.
    wxClientDC dc(report);
    dc.SetFont(report->GetFont());
    const int lineHeight = dc.GetCharHeight();
    const int charWidth = std::max(dc.GetTextExtent("0").x, 1);
    const wxSize frame = report->GetSize() - report->GetClientSize();
    const int scrollBar = wxSystemSettings::GetMetric(wxSYS_VSCROLL_X, report);
    const int around = frame.x + scrollBar + FromDIP(8);

    const wxSize client = GetClientSize();
    LayoutInput in;
    in.page = kResultPage;
    in.clientWidth = client.x;
    in.clientHeight = client.y;
    in.dpi = dpi_;
    in.textHeight = [this](Control c, int w) { return textHeight(c, w); };
    in.captionWidth = [this](Control c) { return control(c)->GetTextExtent(control(c)->GetLabel()).x; };

    // Within the display the window is on; a line wider than the report can be there (a long
    // reason) is wrapped rather than cut at the screen's edge, and a report taller than that scrolls.
    // The window is grown for the text wrapped that wide; what the report shows is wrapped to the
    // report as it stands (layoutPage), which a window manager may size later or not at all.
    const wxRect area = gui::monitorWorkArea(this);
    const wxSize decorations = gui::frameOf(*this);
    const wxSize most(area.width - decorations.x, area.height - decorations.y);
    LayoutInput widest = in;
    widest.clientWidth = IsMaximized() ? client.x : std::max(most.x, client.x);
    const int columns = (app::layoutPage(widest)[Control::Report].width - around) / charWidth;
    const wxString shown =
        widgetText(wrapReportLines(state_.reportText, static_cast<std::size_t>(std::max(columns, 1))));

    int width = 0, lines = 0;
    for (const wxString& line : wxSplit(shown, '\n', '\0')) {
        width = std::max(width, dc.GetTextExtent(line).x);
        ++lines;
    }
    const int needWidth = width + around;
    const int needHeight = lines * lineHeight + frame.y + scrollBar + FromDIP(8);
    const Rect wanted = resultClientSize(in, needWidth, needHeight);
    if (wanted.width <= client.x && wanted.height <= client.y) return;
    if (IsMaximized()) return;
    SetClientSize(std::min(std::max(wanted.width, client.x), most.x), std::min(std::max(wanted.height, client.y), most.y));
    const wxRect placed = GetRect();
    // Moved back inside the display where growing pushed it over an edge.
    Move(std::max(area.x, std::min(placed.x, area.GetRight() - placed.width + 1)),
         std::max(area.y, std::min(placed.y, area.GetBottom() - placed.height + 1)));
    layoutPage();
}

void WizardFrame::wrapReport() {
    auto* report = static_cast<wxTextCtrl*>(control(Control::Report));
    wxClientDC dc(report);
    dc.SetFont(report->GetFont());
    const int charWidth = std::max(dc.GetTextExtent("0").x, 1);
    const int scrollBar = wxSystemSettings::GetMetric(wxSYS_VSCROLL_X, report);
    const int columns = (report->GetClientSize().x - scrollBar - FromDIP(8)) / charWidth;
    const wxString shown =
        widgetText(wrapReportLines(state_.reportText, static_cast<std::size_t>(std::max(columns, 1))));
    if (report->GetValue() != shown) report->ChangeValue(shown);
}

void WizardFrame::fitSetupPage() {
    layoutPage();
    if (state_.page != kSetupPage || IsMaximized() || IsFullScreen()) return;
    const wxSize client = GetClientSize();
    const Rect wanted = setupClientSize(layoutInput());
    if (wanted.height <= client.y) return;
    // Within the display the window is on; where that is too small the notes end above the
    // buttons, cut there.
    const wxRect area = gui::monitorWorkArea(this);
    const int most = area.height - gui::frameOf(*this).y;
    SetClientSize(client.x, std::min(wanted.height, std::max(most, client.y)));
    const wxRect placed = GetRect();
    Move(placed.x, std::max(area.y, std::min(placed.y, area.GetBottom() - placed.height + 1)));
    layoutPage();
}

void WizardFrame::copyReport() {
    if (!wxTheClipboard->Open()) return;
    // A failed hand-over is not reported: the status line says the same either way.
    wxTheClipboard->SetData(new wxTextDataObject(widgetName(state_.reportText)));
    wxTheClipboard->Close();
    showResultStatus(std::string(texts::tr(state_.language, 72)));
}

void WizardFrame::showPrivacyNotice() {
    const std::int32_t lang = state_.language;
    const PrivacyNotice notice = privacyNotice(services_.operatorInfo, lang);
    services_.prompter->showPrivacyNotice(std::string(texts::tr(lang, 36)), std::string(texts::tr(lang, 92)),
                                          notice.content, notice.link);
}

// ---- Placement and closing ----

namespace {

// The work areas of the monitors there are now, the primary one first.
std::vector<Rect> workAreas() {
    std::vector<Rect> areas;
    for (const wxRect& area : gui::monitorWorkAreas()) areas.push_back(Rect{area.x, area.y, area.width, area.height});
    return areas;
}

}  // namespace

void WizardFrame::placeOnScreen() {
    const LauncherSettings& s = state_.settings;
    std::optional<Rect> saved;
    if (s.placementValid) saved = Rect{s.x, s.y, s.width, s.height};
    const std::vector<Rect> areas = workAreas();
    const wxSize wanted = FromDIP(wxSize(760, 640));
    const wxSize designLeast = FromDIP(wxSize(560, 440));
    const int titleBar = FromDIP(30);
    // The same outer rectangle once the window manager has framed the window.
    gui::placeTopLevel(*this, [this, areas, saved, wanted, designLeast, titleBar](wxSize) {
        const Rect place = openingPlacement(areas, saved, Rect{0, 0, wanted.x, wanted.y}, titleBar);
        // The least size the design wants, unless the screen is smaller (800 × 600, or a display at
        // scale 2): the page's content then scrolls above its buttons.
        Rect area = areas.empty() ? Rect{0, 0, place.width, place.height} : areas.front();
        for (const Rect& a : areas)
            if (place.x >= a.x && place.y >= a.y && place.x < a.x + a.width && place.y < a.y + a.height) area = a;
        const Rect least = leastWindowSize(area, Rect{0, 0, designLeast.x, designLeast.y});
        SetMinSize(gui::toolkitOuterSize(*this, wxSize(least.width, least.height)));
        return wxRect(place.x, place.y, place.width, place.height);
    });
}

void WizardFrame::rememberNormalPlacement() {
    if (!IsMaximized() && !IsIconized() && IsShown()) normalPlacement_ = GetRect();
}

void WizardFrame::onSize(wxSizeEvent& event) {
    rememberNormalPlacement();
    if (panel_ != nullptr) layoutPage();
    event.Skip();
}

void WizardFrame::onMove(wxMoveEvent& event) {
    rememberNormalPlacement();
    event.Skip();
}

void WizardFrame::onButton(wxCommandEvent& event) {
    const int id = event.GetId() == wxID_OK ? 200 : event.GetId();
    if (id >= 200 && id <= 203 && pressOf_ == id && pressIgnored_) return;
    command(id);
}

void WizardFrame::onDestroyedFromOutside() {
    if (closing_ || destroyedFromOutside_) return;
    destroyedFromOutside_ = true;
    // Like a signal: nobody is asked, every box ends first, then the window.
    signalled_ = true;
    signalClose_.request();
}

void WizardFrame::closeForSignal(int signal) {
    if (closing_) return;
    if (signal != 0 && signal_ == 0) signal_ = signal;
    signalled_ = true;
    signalClose_.request();
}

RunEnd WizardFrame::closingEnd() const {
    if (destroyedFromOutside_) return RunEnd::windowDestroyed;
    if (signalled_) return RunEnd::signal;
    return closeAsked_ ? RunEnd::automation : RunEnd::closed;
}

void WizardFrame::onClose(wxCloseEvent& event) {
    if (closing_) return;  // a second close request while the window is already going
    if (capturing_ && event.CanVeto()) {
        // Asked inside a capture's wait: the window closes once the capture that reads it returned.
        closeAfterCapture_ = true;
        event.Veto();
        return;
    }
    const std::int32_t lang = state_.language;
    const bool windowGone = destroyedFromOutside_;
    if (state_.testRunning && !state_.options.autoMode && !signalled_ &&
        !services_.prompter->askYesNo(std::string(texts::tr(lang, 36)), std::string(texts::tr(lang, 56)),
                                      PromptIcon::Question) &&
        event.CanVeto()) {
        event.Veto();
        return;
    }
    // Asked to end: nothing the program still writes (the cancelled test's lines, the warnings
    // below) waits for a reader of standard error that stopped.
    platform::markProgramEnding();
    // A submission still under way is given up: its answer would have no window to go to.
    state_.submission.abandon();
    state_.submission.join();
    closing_ = true;
    timer_.Stop();
    // However the window closes, the run ends in its one way: closing an automated run is a
    // cancel, and the report it was asked for keeps what the test finished.
    const Terminal silent(nullptr, state_.language);
    endRun(state_, *services_.machine, closingEnd(), signal_, services_.terminal != nullptr ? *services_.terminal : silent);
    if (windowGone) {
        // Its fields went with it: nothing of the window is stored, the settings file stays as it was.
        Destroy();
        return;
    }
    if (state_.page == kWelcomePage) {
        state_.settings.testerName =
            trimBlanks(static_cast<wxTextCtrl*>(control(Control::NameField))->GetValue().utf8_string());
        const std::string address =
            trimBlanks(static_cast<wxTextCtrl*>(control(Control::EmailField))->GetValue().utf8_string());
        if (address.empty() || isValidEmail(address)) state_.settings.testerEmail = address;
    }
    state_.settings.x = normalPlacement_.x;
    state_.settings.y = normalPlacement_.y;
    state_.settings.width = normalPlacement_.width;
    state_.settings.height = normalPlacement_.height;
    state_.settings.maximized = IsMaximized();
    state_.settings.placementValid = normalPlacement_.width >= 1 && normalPlacement_.height >= 1;
    if (!state_.settingsPath.empty()) {
        if (!state_.settingsWritable) {
            // What this run chose is lost: a failed job, as a save that fails. The start's warning
            // said so where it found the file unreadable; it is not said again.
            state_.settingsNotSaved = true;
        } else {
            // The per-user file's folders are made; a file given on the command line has its own.
            const std::string error =
                saveLauncherSettings(state_.settingsPath, state_.settings, state_.settingsPath == settingsFilePath());
            if (!error.empty()) {
                platform::reportOutputFailure(platform::outputName("settings", state_.settingsPath), error);
                state_.settingsNotSaved = true;
            }
        }
    }
    Destroy();
}

}  // namespace sonnarius::app

