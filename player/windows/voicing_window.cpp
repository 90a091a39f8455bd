/*
 * Shows the pipes of one rank as rows of sliders and turns mouse, keyboard and typed input into
 * changes of the organ's voicing. The frame holds the rank selection and one editor; the grid
 * sends that editor presses, moves, grabs, steps and releases, and the filter frame hands it a
 * pipe's parsed fields in a single call. The editor's two callbacks queue updates in
 * settings.updates, while painting reads the values back from the same settings object, so that
 * object must outlive the windows. When the rank or the set of notes may have changed, the grid
 * needs refresh(), which rebuilds its notes, selection and scroll range; for changed values alone
 * a repaint is enough.
 */
#include "player/windows/voicing_window.h"

#include "player/base/window_words.h"

#include <wx/button.h>
#include <wx/checkbox.h>
#include <wx/dcbuffer.h>
#include <wx/listbox.h>
#include <wx/panel.h>
#include <wx/settings.h>
#include <wx/stattext.h>
#include <wx/textctrl.h>

#include <algorithm>
#include <memory>

#include "common/number_text.h"
#include "platform/settings_folder.h"
#include "player/base/window_words.h"
#include "player/settings/user_voicing.h"
#include "player/windows/designer_live_status.h"
#include "player/windows/grid_cursor.h"
#include "player/windows/outside_close.h"
#include "player/windows/profile_file_reading.h"
#include "player/windows/voicing_layout.h"
#include "player/windows/window_fit.h"
#include "player/windows/window_rect.h"
#include "player/windows/window_texts.h"
#include "player/windows/window_numbers.h"
#include "gui/window_text.h"

namespace sonnarius::windows {

namespace {

wxString voicingText(const std::string& utf8) { return gui::windowText(utf8); }

// The name of perspective i when the organ names none ("P1", ...); appended, not a literal +
// temporary, which GCC 12 warns about falsely (-Wrestrict).
std::string perspectiveFallback(int i) {
    std::string name = "P";
    name += std::to_string(i + 1);
    return name;
}

// "%+.3f" with a decimal comma, in every locale.
std::string formatSigned(double value) {
    // Zero counts as positive and gets the plus; a value below zero gets no prefix here.
    std::string text = value >= 0 ? "+" : "";
    text += windowNumber(value, 3);
    return text;
}

const wxColour kSelectedRow(216, 231, 246), kRow(249, 249, 249), kRowLine(213, 213, 213);
const wxColour kTrack(165, 165, 165), kKnob(59, 130, 186);
// The keyboard's cursor on a value (and the grid's edge while it has the focus); the held value's.
const wxColour kCursor(24, 84, 196), kHeldCursor(232, 118, 18);

std::filesystem::path profilePath(const settings::OrganSettings& s) {
    // The active profile wins over the general one. The result is empty when neither is set. It
    // serves both as the target of the save on confirmation and as the source of the name proposed
    // in the file dialog.
    if (!s.voicing.activeVoicingProfilePath.empty()) return s.voicing.activeVoicingProfilePath;
    return s.voicing.voicingProfilePath;
}

// The profile file the person picks (empty when cancelled).
std::filesystem::path chooseVoicingProfileFile(WindowPrompter& prompter, const settings::OrganSettings& s, bool save) {
    FileChoice choice;
    choice.save = save;
    choice.title = save ? kVoicingSaveTitle : kVoicingLoadTitle;
    // Just the name is taken from the current profile, "x.json" from "/a/b/x.json". The dialog
    // starts in the settings folder even when that profile lies elsewhere.
    choice.defaultPath = profilePath(s).filename().string();
    choice.folder = settingsDirectory().string();
    choice.filterName = kVoicingFilterName;
    choice.pattern = "*.json";
    choice.extension = "json";
    return prompter.chooseFile(choice);
}

}  // namespace

void VoicingWindow::showDesignerLive() {
    // The counters are copied first and the label is written from the copy, so the text shown and
    // the value designerLiveTick() compares with are the same snapshot.
    shownLive_ = settings_.voicing.designerLive;
    liveStatus_->SetLabel(voicingText(designerLiveStatusText(shownLive_)));
}

void VoicingWindow::designerLiveTick() {
    // Every command taken counts in exactly one of the counters, so equal counts mean none came.
    if (settings_.voicing.designerLive == shownLive_) return;
    showDesignerLive();
    // Painting reads the values from the settings, so a repaint shows what came in; the list of
    // notes is not rebuilt here.
    grid_->Refresh(false);
}

bool confirmSaveUserVoicing(settings::OrganSettings& settings, WindowPrompter& prompter) {
    // Nothing unsaved means no question and a go-ahead. After No the caller also goes on, and the
    // dirty flag is not touched here.
    if (!settings.voicing.userVoicingDirty) return true;
    const Answer answer =
        prompter.askYesNoCancel(kVoicingCaption, kVoicingUnsavedText);
    if (answer == Answer::Cancel) return false;
    if (answer == Answer::No) return true;
    // Yes writes to the current profile path without a file dialog. The result of the write is
    // passed on, so a failed save stops the caller just as Cancel does.
    return settings::writeVoicingProfile(settings.voicing, profilePath(settings));
}

// The order of construction matters: the text metrics come before the controls, because the grid's
// constructor reads them from this window; the controls come before the rank list is filled,
// because selecting a rank refreshes the grid; and the focus order is put together last, from
// pointers that must all be set by then.
VoicingWindow::VoicingWindow(wxWindow* owner, const organ::Organ& organ, settings::OrganSettings& settings,
                             WindowPrompter& prompter, std::vector<std::string> perspectives)
    : gui::TopLevel<wxFrame>(owner, wxID_ANY, gui::windowText(kVoicingTitle), wxDefaultPosition, wxDefaultSize,
              wxDEFAULT_FRAME_STYLE | wxFRAME_FLOAT_ON_PARENT),
      settings_(settings),
      prompter_(prompter),
      editor_(settings.voicing, [&settings](int rank, int note) { settings.updates.queueVoicingUpdate(rank, note); },
              [&settings] { settings.updates.queueAllVoicingUpdates(); }),
      perspectives_(std::move(perspectives)) {
    // Command events stop at this frame. Without the flag those that onCommand skips would travel
    // on to the owner window's handlers.
    SetExtraStyle(GetExtraStyle() | wxWS_EX_BLOCK_EVENTS);
    const int perspectiveCount = std::clamp(settings_.voicing.perspectiveCount, 1, settings::kMaxPerspectiveCount);
    // The viewport can ask for the least size before the font has been measured. As long as
    // metrics_ has no lineWidth function the answer is a zero size, instead of a layout that would
    // call an empty function.
    auto* viewport = new ScrollingContent(this, [this, perspectiveCount](std::int32_t width) {
        return metrics_.lineWidth ? voicingWindowLayout({width, 0}, perspectiveCount, metrics_).least : WindowSize{};
    });
    wxPanel* panel = &viewport->content();
    panel->SetBackgroundColour(wxSystemSettings::GetColour(wxSYS_COLOUR_BTNFACE));
    // Measured from the panel whose font the controls inherit, and needed by the layout loop and
    // by the VoicingGrid constructor below.
    metrics_ = metricsOf(*panel);
    const wxSize start = panel->GetClientSize();
    for (const WindowControl& c : voicingWindowLayout({start.GetWidth(), start.GetHeight()}, perspectiveCount, metrics_).controls) {
        const wxPoint at(c.rect.left, c.rect.top);
        const wxSize size(c.rect.width(), c.rect.height());
        wxWindow* made = nullptr;
        switch (c.kind) {
            case WindowControl::Kind::List:
                made = ranks_ = new wxListBox(panel, c.id, at, size, 0, nullptr, wxLB_SINGLE | wxLB_NEEDED_SB | wxBORDER_SUNKEN);
                break;
            case WindowControl::Kind::Area:
                // The grid takes no rectangle from the layout here; it starts at a fixed place and
                // gets its real one from layout() at the end of the constructor.
                made = grid_ = new VoicingGrid(panel, *this);
                break;
            case WindowControl::Kind::CheckBox: {
                auto* box = new wxCheckBox(panel, c.id, voicingText(c.label), at, size);
                // SetValue sends no event, so until a box is clicked the editor works with its own
                // initial flags, which have to agree with these ticks.
                box->SetValue(true);
                (c.id == kCoupleLevelsId ? coupleLevels_ : coupleFilters_) = box;
                made = box;
                break;
            }
            case WindowControl::Kind::Button:
                made = new wxButton(panel, c.id, voicingText(c.label), at, size);
                // Buttons alone are collected here, in layout order; the other controls that take
                // the focus are put in front of them at the end.
                order_.push_back(made);
                break;
            case WindowControl::Kind::Status:
                made = liveStatus_ = new wxStaticText(panel, wxID_ANY, "", at, size);
                break;
            default:
                made = new wxStaticText(panel, wxID_ANY, voicingText(c.label), at, size);
                break;
        }
        // Every control is recorded, labels too, because layout() pairs controls_ with a new
        // layout by index. Leaving one out would give all later controls their neighbour's
        // rectangle.
        controls_.push_back(made);
    }
    showDesignerLive();
    // Centred in the work area, min(area - 60, 1740) × min(area - 75, 860), the content scrolling
    // below its least size.
    const WindowRect area = workAreaNear(owner);
    // A work area of 1920 × 1080 gives 1740 × 860, both limits applying; one of 1366 × 768 gives
    // 1306 × 693.
    centreInWorkArea(*this, std::min(area.width() - 60, 1740), std::min(area.height() - 75, 860),
                     voicingWindowLayout({std::min(area.width() - 60, 1740), 0}, perspectiveCount, metrics_).least, owner);
    for (const int id : settings_.voicing.voicingRankIds) {
        const auto rank = organ.ranks.find(id);
        // Ranks that have voicing data but are not in the organ are left out. The list, rankIds_
        // and rankNames_ grow together, so one list index is valid for all three.
        if (rank == organ.ranks.end()) continue;
        // Appended piece by piece: GCC 12's Release build misreads "literal" + temporary here.
        std::string entry = "[";
        entry += std::to_string(id);
        entry += "] ";
        entry += rank->second.name;
        ranks_->Append(voicingText(entry));
        rankIds_.push_back(id);
        rankNames_.push_back(rank->second.name);
    }
    // With an empty list selectedRank_ stays -1, which the commands for a single pipe treat as no
    // pipe chosen.
    if (!rankIds_.empty()) selectRank(0);
    Bind(wxEVT_BUTTON, &VoicingWindow::onCommand, this);
    closeWhenDestroyedFromOutside(*this);
    Bind(wxEVT_LISTBOX, &VoicingWindow::onCommand, this);
    // A click on either box copies both states, so the handler need not know which one was
    // clicked.
    Bind(wxEVT_CHECKBOX, [this](wxCommandEvent&) {
        editor_.coupleLevels = coupleLevels_->GetValue();
        editor_.coupleFilters = coupleFilters_->GetValue();
    });
    panel->Bind(wxEVT_SIZE, [this](wxSizeEvent& event) {
        layout();
        event.Skip();
    });
    layout();
    // The rank list first, the grid, then the check boxes, then the buttons.
    order_.insert(order_.begin(), {ranks_, grid_, coupleLevels_, coupleFilters_});
    focus_ = std::make_unique<FocusOrder>(*this, [this] { return order_; }, [this] { return ranks_; });
}

// The grid's focus handlers reach into the editor: the grid goes while the editor is there.
VoicingWindow::~VoicingWindow() {
    // wxWidgets deletes remaining children in the base class destructor, after editor_ and the
    // other members are gone. A focus loss at that point would run letGo() on a destroyed editor,
    // hence the explicit Destroy() while the members still live.
    if (grid_ != nullptr) grid_->Destroy();
}

void VoicingWindow::selectRank(int listIndex) {
    // Also catches the -1 that a list event carries when nothing is selected; the previous rank
    // then stays.
    if (listIndex < 0 || listIndex >= static_cast<int>(rankIds_.size())) return;
    // SetSelection raises no list event, so this does not come back through onCommand.
    ranks_->SetSelection(listIndex);
    selectedRank_ = rankIds_[static_cast<std::size_t>(listIndex)];
    grid_->refresh();
}

std::string VoicingWindow::rankName(int rankId) const {
    const auto it = std::find(rankIds_.begin(), rankIds_.end(), rankId);
    return it == rankIds_.end() ? std::string() : rankNames_[static_cast<std::size_t>(it - rankIds_.begin())];
}

bool VoicingWindow::selectRankById(int rankId) {
    const auto it = std::find(rankIds_.begin(), rankIds_.end(), rankId);
    if (it == rankIds_.end()) return false;
    // Goes through the list index so that the highlighted entry, selectedRank_ and the grid change
    // together.
    selectRank(static_cast<int>(it - rankIds_.begin()));
    return true;
}

void VoicingWindow::layout() {
    const wxSize client = grid_->GetParent()->GetClientSize();
    // The perspective count is read anew here, so the layout may hold more or fewer controls than
    // were built in the constructor. The loop below stops at the shorter of the two lists.
    const VoicingLayout layout = voicingWindowLayout(
        {client.GetWidth(), client.GetHeight()},
        std::clamp(settings_.voicing.perspectiveCount, 1, settings::kMaxPerspectiveCount), metrics_);
    for (std::size_t i = 0; i < layout.controls.size() && i < controls_.size(); ++i) {
        const WindowRect& r = layout.controls[i].rect;
        controls_[i]->SetSize(r.left, r.top, r.width(), r.height());
    }
    // The number of visible rows depends on the grid's height, so its scroll limits are worked out
    // again after the resize.
    grid_->refresh();
}

void VoicingWindow::onCommand(wxCommandEvent& event) {
    const int note = grid_->selectedNote();
    // Commands on a single pipe need both a rank and a selected row; the row is -1 when the
    // current rank lacks the note selected before.
    const bool pipe = selectedRank_ >= 0 && note >= 0;
    switch (event.GetId()) {
        case kRankListId:
            if (event.GetEventType() == wxEVT_LISTBOX) {
                // Ends a mouse drag or a keyboard hold before the rank changes. Otherwise the
                // editor would still hold a value of the old rank while the grid shows the new
                // one.
                grid_->leftUp();
                selectRank(event.GetSelection());
            }
            return;
        case kUndoVoicingId:
            editor_.undo();
            grid_->refresh();
            return;
        case kSaveProfileId: {
            const auto path = chooseVoicingProfileFile(prompter_, settings_, true);
            if (!path.empty()) settings::writeVoicingProfile(settings_.voicing, path);
            return;
        }
        case kLoadProfileId: {
            // Loading replaces the corrections, so unsaved ones are dealt with before the file
            // dialog opens. Cancel or a failed save leaves everything as it was.
            if (!confirmSaveUserVoicing(settings_, prompter_)) return;
            const auto path = chooseVoicingProfileFile(prompter_, settings_, false);
            if (path.empty()) return;
            if (loadChosenProfile(prompter_, kVoicingCaption, kVoicingProfile, path.string(),
                                  [&](std::shared_ptr<const std::string> text) {
                                      return settings::takeVoicingProfile(settings_.voicing, settings_.updates, *text, path);
                                  }))
                grid_->refresh();
            return;
        }
        case kClearVoicingId:
            // No and Cancel both leave the corrections alone.
            if (prompter_.askYesNoCancel(kVoicingCaption, kVoicingClearAllText) == Answer::Yes) {
                editor_.clearAll();
                grid_->refresh();
            }
            return;
        case kErasePipeId:
            if (pipe) editor_.erasePipe(selectedRank_, note);
            grid_->Refresh(false);
            return;
        case kZeroPipeId:
            if (pipe) editor_.zeroPipe(selectedRank_, note);
            grid_->Refresh(false);
            return;
        case kFilterDetailsId:
            if (!pipe) {
                prompter_.inform(kVoicingCaption, kVoicingNoPipeText);
                return;
            }
            // The window names the pipe it edits: another pipe gets a window of its own.
            if (filters_ && (filters_->rank() != selectedRank_ || filters_->note() != note)) {
                // Destroy() on a top-level window is carried out later, so the weak reference
                // would still point to the old window. It is cleared by hand, which makes the next
                // check build a new one.
                filters_->Destroy();
                filters_ = nullptr;
            }
            // When the person has closed the filter window, the weak reference has become null by
            // itself and a new window is made; one open for the same pipe is just raised, with its
            // typed text kept.
            if (!filters_) filters_ = new FilterWindow(*this, selectedRank_, note, rankName(selectedRank_));
            filters_->Show();
            filters_->Raise();
            return;
        default:
            event.Skip();
    }
}

// The position and size are provisional until the owner's layout() runs, whereas the geometry is
// fixed here for the grid's lifetime. wxWANTS_CHARS makes Return and the arrow keys arrive as key
// events instead of being used for moving between controls.
VoicingGrid::VoicingGrid(wxWindow* parent, VoicingWindow& owner)
    : wxWindow(parent, kVoicingGridId, wxPoint(270, 78), wxSize(1300, 600),
               wxBORDER_SUNKEN | wxVSCROLL | wxWANTS_CHARS),
      owner_(owner),
      geometry_(voicingGridGeometry(owner.metrics_)) {
    // wxAutoBufferedPaintDC in the paint handler requires this style. It also stops the system
    // from erasing the background first, which would flicker.
    SetBackgroundStyle(wxBG_STYLE_PAINT);
    Bind(wxEVT_KEY_DOWN, [this](wxKeyEvent& e) {
        // Keys the grid does not use are skipped, so that they reach the default handling.
        if (!keyDown(e.GetKeyCode(), e.ShiftDown())) e.Skip();
    });
    // Escape lets a held value go; only with none held does it reach the window, which it closes.
    Bind(wxEVT_CHAR_HOOK, [this](wxKeyEvent& e) {
        if (e.GetKeyCode() == WXK_ESCAPE && holding_ && keyDown(WXK_ESCAPE, e.ShiftDown())) return;
        e.Skip();
    });
    // The keyboard's hold ends with the focus, as the mouse's drag ends with the button.
    Bind(wxEVT_SET_FOCUS, [this](wxFocusEvent& e) {
        // The cursor shows from the first moment: on the first pipe shown when none is selected.
        if (selectedNote_ < 0 && !notes_.empty())
            selectedNote_ =
                notes_[static_cast<std::size_t>(std::clamp(scroll_, 0, static_cast<int>(notes_.size()) - 1))];
        Refresh(false);
        e.Skip();
    });
    Bind(wxEVT_KILL_FOCUS, [this](wxFocusEvent& e) {
        letGo();
        Refresh(false);
        e.Skip();
    });
    Bind(wxEVT_PAINT, [this](wxPaintEvent&) {
        wxAutoBufferedPaintDC dc(this);
        paint(dc);
    });
    Bind(wxEVT_LEFT_DOWN, [this](wxMouseEvent& e) { leftDown(e.GetX(), e.GetY(), e.ShiftDown()); });
    Bind(wxEVT_MOTION, [this](wxMouseEvent& e) {
        if (e.LeftIsDown()) motion(e.GetX(), e.ShiftDown());
    });
    Bind(wxEVT_LEFT_UP, [this](wxMouseEvent&) { leftUp(); });
    // wxWidgets expects a window that captures the mouse to handle this event. The capture is
    // already gone, so the drag is ended in the editor and ReleaseMouse is not called.
    Bind(wxEVT_MOUSE_CAPTURE_LOST, [this](wxMouseCaptureLostEvent&) { owner_.editor_.release(); });
    Bind(wxEVT_MOUSEWHEEL, [this](wxMouseEvent& e) { wheel(e.GetWheelRotation()); });
    // A new height changes how many rows fit, and with it the scroll range.
    Bind(wxEVT_SIZE, [this](wxSizeEvent&) { refresh(); });
    for (const auto type : {wxEVT_SCROLLWIN_LINEUP, wxEVT_SCROLLWIN_LINEDOWN, wxEVT_SCROLLWIN_PAGEUP,
                            wxEVT_SCROLLWIN_PAGEDOWN, wxEVT_SCROLLWIN_THUMBTRACK, wxEVT_SCROLLWIN_THUMBRELEASE,
                            wxEVT_SCROLLWIN_TOP, wxEVT_SCROLLWIN_BOTTOM}) {
        Bind(type, [this](wxScrollWinEvent& e) {
            const wxEventType t = e.GetEventType();
            const int page = visibleGridRows(GetClientSize().GetHeight(), geometry_);
            if (t == wxEVT_SCROLLWIN_LINEUP) setScroll(scroll_ - 1);
            else if (t == wxEVT_SCROLLWIN_LINEDOWN) setScroll(scroll_ + 1);
            else if (t == wxEVT_SCROLLWIN_PAGEUP) setScroll(scroll_ - page);
            else if (t == wxEVT_SCROLLWIN_PAGEDOWN) setScroll(scroll_ + page);
            else if (t == wxEVT_SCROLLWIN_TOP) setScroll(0);
            else if (t == wxEVT_SCROLLWIN_BOTTOM) setScroll(static_cast<int>(notes_.size()));
            else setScroll(e.GetPosition());
        });
    }
}

void VoicingGrid::refresh() {
    notes_ = rankNotes(owner_.settings_.voicing, owner_.selectedRank_);
    // The selection is a note number, not a row. Note 60 stays selected across a change of rank if
    // the new rank has it, even in another row; otherwise nothing is selected.
    if (std::find(notes_.begin(), notes_.end(), selectedNote_) == notes_.end()) selectedNote_ = -1;
    // Clamps the old position against the new notes before the scrollbar below is set from
    // scroll_.
    setScroll(scroll_);
    const int rows = static_cast<int>(notes_.size());
    // A range of 0 hides the scrollbar, which happens with fewer than two rows.
    SetScrollbar(wxVERTICAL, scroll_, visibleGridRows(GetClientSize().GetHeight(), geometry_), rows >= 2 ? rows : 0);
    Refresh(false);
}

void VoicingGrid::setScroll(int position) {
    // Takes any position; the clamped one goes to the scrollbar as well, so the thumb and the
    // painted rows agree.
    scroll_ = clampGridScroll(position, static_cast<int>(notes_.size()), GetClientSize().GetHeight(), geometry_);
    SetScrollPos(wxVERTICAL, scroll_);
    Refresh(false);
}

std::string VoicingGrid::headingOf(int column) const {
    const settings::OrganVoicing& voicing = owner_.settings_.voicing;
    const int n = std::clamp(voicing.perspectiveCount, 1, 3);
    if (column <= 0) return voicingColumnHeading(column, n, {});
    // Column 0 belongs to no perspective; columns 1 to n are the first value of each perspective,
    // n + 1 to 2n the second. With n = 2, columns 1 and 2 give indexes 0 and 1, column 3 gives 3 -
    // 2 - 1 = 0 and column 4 gives 1.
    const auto at = static_cast<std::size_t>(column <= n ? column - 1 : column - n - 1);
    const std::string& id = voicing.voicingPerspectiveIds[at];
    // The display name comes first, then the id stored with the voicing, then "P1", "P2" and so
    // on.
    const std::string name = at < owner_.perspectives_.size() ? owner_.perspectives_[at]
                             : id.empty()                     ? perspectiveFallback(static_cast<int>(at))
                                                              : id;
    return voicingColumnHeading(column, n, name);
}

void VoicingGrid::paint(wxDC& dc) {
    const wxSize size = GetClientSize();
    const settings::OrganVoicing& voicing = owner_.settings_.voicing;
    const int n = std::clamp(voicing.perspectiveCount, 1, 3);
    // One column for the whole pipe and two per perspective: 5 columns for 2 perspectives, 7 for
    // 3.
    const int columns = 2 * n + 1;
    const VoicingGridGeometry& g = geometry_;
    const int w = gridColumnWidth(size.GetWidth(), n, g);
    const int label = g.labelWidth, header = g.headerHeight, rowHeight = g.rowHeight;
    dc.SetBackground(wxBrush(wxSystemSettings::GetColour(wxSYS_COLOUR_WINDOW)));
    dc.Clear();
    dc.SetBackgroundMode(wxBRUSHSTYLE_TRANSPARENT);
    dc.SetFont(GetFont());
    dc.SetTextForeground(wxSystemSettings::GetColour(wxSYS_COLOUR_WINDOWTEXT));
    // Headings on one line where they fit their column, else on two, cut where still too wide.
    TextMetrics font;
    font.lineHeight = dc.GetCharHeight();
    // The function measures with this paint's dc and holds it by reference, so font must not be
    // kept beyond the call.
    font.lineWidth = [&dc](std::string_view line) {
        return static_cast<std::int32_t>(dc.GetTextExtent(gui::windowText(line)).GetWidth());
    };
    const auto heading = [&](const std::string& text, const wxRect& box, int align) {
        std::string lines;
        // The fitted lines are joined with line breaks, which DrawLabel draws one below the other.
        // The 4 pixels keep the text off the column's edges.
        for (const std::string& line : fitGridHeading(text, box.GetWidth() - 4, font)) lines += (lines.empty() ? "" : "\n") + line;
        dc.DrawLabel(voicingText(lines), box, align);
    };
    for (int c = 0; c < columns; ++c) heading(headingOf(c), wxRect(label + c * w, 1, w, header - 4), wxALIGN_CENTRE);
    // This last column takes the width the sliders leave over. It is no value column: nothing in
    // it can be dragged.
    heading(kBaseHarmHeading, wxRect(label + columns * w, 0, size.GetWidth() - label - columns * w, header), wxALIGN_CENTRE);
    heading(kPipeHeading, wxRect(2, 0, label - 2, header), wxALIGN_LEFT | wxALIGN_CENTRE_VERTICAL);
    const int rank = owner_.selectedRank_;
    // The knob's height and where the track lies in a row: the row's middle.
    const int middle = rowHeight / 2, knob = 18;
    // The "<=" includes a row that is cut off at the bottom edge. For a height of 610, a header of
    // 50 and rows of 25, 560 / 25 = 22, so i runs to 22 and the last row starts at 600 with 10
    // pixels showing.
    for (int i = 0; i <= (size.GetHeight() - header) / rowHeight; ++i) {
        const int row = scroll_ + i;
        if (row >= static_cast<int>(notes_.size())) break;
        const int note = notes_[static_cast<std::size_t>(row)];
        const int top = header + rowHeight * i;
        dc.SetPen(*wxTRANSPARENT_PEN);
        dc.SetBrush(wxBrush(note == selectedNote_ ? kSelectedRow : kRow));
        dc.DrawRectangle(0, top, size.GetWidth(), rowHeight);
        dc.SetPen(wxPen(kRowLine));
        dc.DrawLine(0, top + rowHeight - 1, size.GetWidth(), top + rowHeight - 1);
        std::string midi = "MIDI ";
        midi += std::to_string(note);
        dc.DrawLabel(midi, wxRect(4, top, label - 7, rowHeight - 1), wxALIGN_LEFT | wxALIGN_CENTRE_VERTICAL);
        for (int c = 0; c < columns; ++c) {
            const double value = columnValue(voicing, rank, note, c);
            const int left = label + c * w, right = left + w;
            // The track from its start to the value's text, the text in the column's last pixels.
            dc.SetPen(wxPen(kTrack, 3));
            dc.DrawLine(left + g.trackLeft, top + middle, right - g.valueWidth - 4, top + middle);
            dc.SetPen(*wxTRANSPARENT_PEN);
            dc.SetBrush(wxBrush(kKnob));
            // The knob is 10 wide and 18 high, centred on the track: in a row 26 high the middle
            // is 13, so it reaches from 4 to 22 below the row's top.
            dc.DrawRectangle(left + 4 + knobOffset(columnKind(c, n), value, w, g), top + middle - knob / 2, 10, knob);
            // Appended, not a literal + temporary: GCC 12 warns falsely (-Wrestrict) on that form.
            std::string text = value >= 0 ? "+" : "";
            text += windowNumber(value, 2);
            dc.DrawLabel(voicingText(text), wxRect(right - g.valueWidth - 2, top, g.valueWidth, rowHeight),
                         wxALIGN_RIGHT | wxALIGN_CENTRE_VERTICAL);
        }
        const double baseHarm = voicing.organVoicingFor(rank, note).baseHarm;
        dc.DrawLabel(voicingText(windowNumeral(formatGeneral(baseHarm, 6))),
                     wxRect(label + columns * w, top, size.GetWidth() - label - columns * w, rowHeight), wxALIGN_CENTRE);
        // The keyboard's cursor: a frame round the selected pipe's value it is on, thicker and
        // orange while it holds the value.
        if (note == selectedNote_ && HasFocus()) {
            // The column is clamped because the perspective count can have dropped since the
            // cursor was placed.
            const int c = std::clamp(cursorColumn_, 0, columns - 1);
            dc.SetPen(wxPen(holding_ ? kHeldCursor : kCursor, holding_ ? 3 : 2));
            dc.SetBrush(*wxTRANSPARENT_BRUSH);
            // Drawn 2 pixels inside the cell, so that even the 3 pixel pen stays within it.
            dc.DrawRectangle(wxRect(label + c * w, top, w, rowHeight - 1).Deflate(2));
        }
    }
    // While the grid has the focus its edge shows it, also with the selected pipe scrolled away.
    if (HasFocus()) {
        dc.SetPen(wxPen(kCursor, 2));
        dc.SetBrush(*wxTRANSPARENT_BRUSH);
        dc.DrawRectangle(wxRect(wxPoint(0, 0), size).Deflate(1));
    }
}

void VoicingGrid::leftDown(int x, int y, bool shift) {
    // A value held by the keyboard is let go first, so the editor ends that hold before the press
    // below starts a drag.
    letGo();
    // Must come before the division: integer division rounds towards zero, so a click just above
    // the first row would otherwise count as a click on it.
    if (y < geometry_.headerHeight) return;
    // With a header of 40, rows of 26 and scroll_ 5, a click at y = 100 gives 60 / 26 = 2, plus 5
    // is row 7.
    const int row = (y - geometry_.headerHeight) / geometry_.rowHeight + scroll_;
    if (row >= static_cast<int>(notes_.size())) return;
    selectedNote_ = notes_[static_cast<std::size_t>(row)];
    const int width = GetClientSize().GetWidth();
    const int n = owner_.settings_.voicing.perspectiveCount;
    const int column = gridColumnAt(x, width, n, geometry_);
    // A click beside the value columns selects the pipe without starting a drag.
    if (column >= 0) {
        cursorColumn_ = column;
        // With the capture the drag goes on when the pointer leaves the grid. It is taken once, so
        // the single ReleaseMouse() in leftUp() balances it.
        if (!HasCapture()) CaptureMouse();
        owner_.editor_.press(owner_.selectedRank_, selectedNote_, column, x, gridColumnWidth(width, n, geometry_), shift,
                             geometry_);
    }
    Refresh(false);
}

void VoicingGrid::motion(int x, bool shift) {
    // The button may be down from a press that started no drag, for example on the heading or the
    // pipe's name.
    if (!owner_.editor_.dragging()) return;
    owner_.editor_.move(x, shift);
    Refresh(false);
}

void VoicingGrid::leftUp() {
    // Ends a keyboard hold as well as a drag, which is why the owner calls it before changing the
    // rank.
    holding_ = false;
    owner_.editor_.release();
    // ReleaseMouse() without a capture is an error in wxWidgets, and the capture may have been
    // lost or never taken.
    if (HasCapture()) ReleaseMouse();
}

void VoicingGrid::letGo() {
    // Does nothing unless the keyboard holds a value, so a loss of focus does not break off a drag
    // with the mouse.
    if (!holding_) return;
    holding_ = false;
    owner_.editor_.release();
    Refresh(false);
}

bool VoicingGrid::keyDown(int keyCode, bool shift) {
    const int n = std::clamp(owner_.settings_.voicing.perspectiveCount, 1, 3);
    const bool take = keyCode == WXK_SPACE || keyCode == WXK_RETURN || keyCode == WXK_NUMPAD_ENTER;
    // While a value is held, Left and Right change it by steps of -1 and 1, and Space, Return or
    // Escape end the hold. Other movement keys are used up without effect, and the remaining keys
    // are returned as not the grid's.
    if (holding_) {
        if (take || keyCode == WXK_ESCAPE) {
            letGo();
        } else if (keyCode == WXK_LEFT || keyCode == WXK_RIGHT || keyCode == WXK_NUMPAD_LEFT ||
                   keyCode == WXK_NUMPAD_RIGHT) {
            owner_.editor_.step(keyCode == WXK_LEFT || keyCode == WXK_NUMPAD_LEFT ? -1 : 1, shift);
            Refresh(false);
        } else if (!gridMoveForKey(keyCode)) {
            return false;
        }
        // The other moves wait until the value is let go.
        return true;
    }
    // Without pipes there is nothing to move or hold, but the grid still claims its keys, so
    // Return or an arrow has no effect elsewhere.
    if (notes_.empty()) return take || gridMoveForKey(keyCode).has_value();
    const auto selected = std::find(notes_.begin(), notes_.end(), selectedNote_);
    // With no pipe selected the keyboard starts from the first row in view.
    const int row = selected != notes_.end() ? static_cast<int>(selected - notes_.begin())
                                             : std::clamp(scroll_, 0, static_cast<int>(notes_.size()) - 1);
    if (take) {
        selectedNote_ = notes_[static_cast<std::size_t>(row)];
        // The hold starts after the editor has grabbed the value; without a rank the pipe is
        // selected and nothing is held.
        if (owner_.selectedRank_ >= 0) {
            owner_.editor_.grab(owner_.selectedRank_, selectedNote_, cursorColumn_);
            holding_ = true;
        }
        Refresh(false);
        return true;
    }
    const std::optional<GridMove> move = gridMoveForKey(keyCode);
    if (!move) return false;
    const GridExtent extent{static_cast<int>(notes_.size()), 2 * n + 1, visibleGridRows(GetClientSize().GetHeight(), geometry_),
                            2 * n + 1};
    const GridPlace to = moveGridCursor({row, cursorColumn_, scroll_, 0}, *move, extent);
    selectedNote_ = notes_[static_cast<std::size_t>(to.row)];
    cursorColumn_ = to.column;
    // Moving the cursor may scroll the grid to keep it in view; setScroll() also does the repaint
    // for the new selection.
    setScroll(to.firstRow);
    return true;
}

void VoicingGrid::wheel(int rotation) {
    // Each wheel event moves three rows whatever its size: a rotation of 120 at scroll_ 10 gives
    // 7. Zero moves nothing.
    if (rotation > 0) setScroll(scroll_ - 3);
    if (rotation < 0) setScroll(scroll_ + 3);
}

// The fields are filled once from the pipe's current filters. Changes made to the pipe elsewhere
// while the window is open do not appear in them, and closing without applying drops what was
// typed.
FilterWindow::FilterWindow(VoicingWindow& owner, int rank, int note, const std::string& rankName)
    : gui::TopLevel<wxFrame>(&owner, wxID_ANY, voicingText(filterWindowTitle(rank, rankName, note)),
              wxPoint(kFilterWindowPlace.left, kFilterWindowPlace.top),
              wxSize(kFilterWindowPlace.width(), kFilterWindowPlace.height()), wxCAPTION | wxSYSTEM_MENU | wxCLOSE_BOX | wxFRAME_TOOL_WINDOW | wxFRAME_FLOAT_ON_PARENT),
      owner_(owner),
      rank_(rank),
      note_(note) {
    // Keeps this frame's button events from going on to the voicing window's onCommand.
    SetExtraStyle(GetExtraStyle() | wxWS_EX_BLOCK_EVENTS);
    const settings::OrganVoicing& voicing = owner_.settings_.voicing;
    const int n = std::clamp(voicing.perspectiveCount, 1, 3);
    std::vector<std::string> names;
    for (int p = 0; p < n; ++p) {
        const auto at = static_cast<std::size_t>(p);
        names.push_back(at < owner_.perspectives_.size() ? owner_.perspectives_[at] : perspectiveFallback(p));
    }
    // The least size depends on the font of a panel that the viewport itself creates, so the
    // callback has to exist before the size is known. Both share this object, which is filled in
    // after the controls are placed.
    auto least = std::make_shared<WindowSize>();
    auto* viewport = new ScrollingContent(this, [least](std::int32_t) { return *least; });
    wxPanel* panel = &viewport->content();
    panel->SetBackgroundColour(wxSystemSettings::GetColour(wxSYS_COLOUR_BTNFACE));
    // Placed for the texts in the window's own font.
    const std::vector<WindowControl> controls = filterWindowControls(names, metricsOf(*panel));
    *least = controlsExtent(controls, 8);
    // Makes the viewport ask again, now that the real least size is known.
    viewport->refit();
    std::vector<FilterSettings> filters;
    // One entry per perspective, in the order in which the field controls follow one another.
    for (int p = 0; p < n; ++p) filters.push_back(pipeFilters(voicing, rank, note, p));
    for (const WindowControl& c : controls) {
        const wxPoint at(c.rect.left, c.rect.top);
        const wxSize size(c.rect.width(), c.rect.height());
        if (c.kind == WindowControl::Kind::Label) {
            new wxStaticText(panel, wxID_ANY, voicingText(c.label), at, size);
        } else if (c.kind == WindowControl::Kind::Button) {
            auto* button = new wxButton(panel, c.id, voicingText(c.label), at, size);
            if (c.id == kApplyFiltersId) button->SetDefault();
            order_.push_back(button);
        } else if (c.kind == WindowControl::Kind::Field) {
            // Four fields a perspective, in order: brightness factor and dB, presence factor and dB.
            const FilterSettings& f = filters[fields_.size() / 4];
            // fields_.size() is the index of the field about to be made: 6 gives perspective 6 / 4
            // = 1 and text 6 % 4 = 2, its presence factor. apply() and field() count on the same
            // order.
            const std::string texts[4] = {windowNumeral(formatGeneral(f.brightnessFactor, 10)), formatSigned(f.brightnessDb),
                                          windowNumeral(formatGeneral(f.presenceFactor, 10)), formatSigned(f.presenceDb)};
            fields_.push_back(new wxTextCtrl(panel, wxID_ANY, gui::nameText(texts[fields_.size() % 4]), at, size));
            order_.push_back(fields_.back());
        }
    }
    placeInWorkArea(*this, kFilterWindowPlace, *least, &owner);
    Bind(wxEVT_BUTTON, [this](wxCommandEvent& event) {
        if (event.GetId() == kApplyFiltersId)
            apply();
        else if (event.GetId() == kCloseFiltersId)
            Destroy();
        else
            event.Skip();
    });
    Bind(wxEVT_CLOSE_WINDOW, [this](wxCloseEvent&) { Destroy(); });
    closeWhenDestroyedFromOutside(*this);
    // The fields' order is the layout's, the buttons' too (fields come first in it).
    std::stable_partition(order_.begin(), order_.end(), [](wxWindow* w) { return dynamic_cast<wxTextCtrl*>(w) != nullptr; });
    focus_ = std::make_unique<FocusOrder>(*this, [this] { return order_; },
                                          [this] { return fields_.empty() ? nullptr : static_cast<wxWindow*>(fields_.front()); });
}

bool FilterWindow::apply() {
    // All fields are read into this local copy first, so one unreadable field leaves the pipe's
    // filters untouched and the window open with its text.
    std::vector<FilterSettings> filters(fields_.size() / 4);
    for (std::size_t i = 0; i < fields_.size(); ++i) {
        // Even indexes are the factors and odd ones the dB values, which the second argument tells
        // the parser.
        const auto value = parseFilterField(fields_[i]->GetValue().ToStdWstring(), i % 2 == 0);
        if (!value) {
            owner_.prompter_.warn(kVoicingCaption, kFilterFieldMessage, true);
            return false;
        }
        FilterSettings& f = filters[i / 4];
        // The inverse of the constructor's order: field 5 belongs to filters[1], slot 1, the
        // brightness dB of the second perspective.
        double* slots[4] = {&f.brightnessFactor, &f.brightnessDb, &f.presenceFactor, &f.presenceDb};
        *slots[i % 4] = *value;
    }
    owner_.editor_.setFilters(rank_, note_, filters);
    owner_.grid_->Refresh(false);
    // The window is deleted later, not inside this call, so the button handler that called apply()
    // can still return through a live object.
    Destroy();
    return true;
}

void openVoicingWindow(wxWeakRef<VoicingWindow>& handle, wxWindow* owner, const organ::Organ& organ,
                       settings::OrganSettings& settings, WindowPrompter& prompter,
                       std::vector<std::string> perspectives) {
    // The weak reference is null before the first opening and again once the window has been
    // destroyed. For a window already open, the organ, settings and perspectives passed in are
    // ignored.
    if (!handle) {
        if (settings.voicing.organVoicing.empty()) {
            prompter.inform(kVoicingCaption, kVoicingNoOrganText);
            return;
        }
        handle = new VoicingWindow(owner, organ, settings, prompter, std::move(perspectives));
    }
    handle->Show();
    // A minimised window is restored before it is raised, since raising alone may leave it
    // minimised.
    handle->Iconize(false);
    handle->Raise();
}

}  // namespace sonnarius::windows
