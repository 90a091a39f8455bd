#pragma once
#include <wx/frame.h>
#include <wx/weakref.h>

#include <memory>
#include <string>
#include <vector>

#include "gui/top_level.h"
#include "player/organ/organ.h"
#include "player/settings/organ_settings.h"
#include "player/windows/focus_order.h"
#include "player/windows/main_window_model.h"
#include "player/windows/text_metrics.h"
#include "player/windows/voicing_grid.h"
#include "player/windows/voicing_layout.h"

class wxCheckBox;
class wxListBox;
class wxStaticText;
class wxTextCtrl;

// The voicing window: the user's corrections of single pipes (pitch, level and brightness per
// perspective) as sliders in a grid of one rank's pipes, heard at once. With undo, clearing, and
// the user voicing profile saved to and loaded from a file. Main thread only.
namespace sonnarius::windows {

class VoicingGrid;
class FilterWindow;

// Asks whether changed corrections are to be saved as the user profile: false when the person
// cancelled or the save failed.
bool confirmSaveUserVoicing(settings::OrganSettings& settings, WindowPrompter& prompter);

class VoicingWindow final : public gui::TopLevel<wxFrame> {
public:
    // `perspectives`: the display names of the organ's perspectives (the grid's headings).
    VoicingWindow(wxWindow* owner, const organ::Organ& organ, settings::OrganSettings& settings,
                  WindowPrompter& prompter, std::vector<std::string> perspectives);
    ~VoicingWindow() override;

    // What tests drive and read.
    wxListBox* rankList() const { return ranks_; }
    VoicingGrid& grid() const { return *grid_; }
    VoicingGridEditor& editor() { return editor_; }
    int selectedRank() const { return selectedRank_; }
    void selectRank(int listIndex);
    FilterWindow* filterWindow() const { return filters_.get(); }
    // Selects the rank with this id; false when the list does not have it.
    bool selectRankById(int rankId);
    // The name of a listed rank (empty for one not listed).
    std::string rankName(int rankId) const;
    wxStaticText* liveStatusLabel() const { return liveStatus_; }
    FocusOrder& focusOrder() { return *focus_; }

    // The main window's timer, after its engine duties: when the design tool's live voicing took
    // anything since the last look, the status line is rewritten and the grid repainted.
    void designerLiveTick();

private:
    friend class VoicingGrid;
    friend class FilterWindow;
    void onCommand(wxCommandEvent& event);
    void layout();
    void showDesignerLive();

    settings::OrganSettings& settings_;
    WindowPrompter& prompter_;
    VoicingGridEditor editor_;
    wxListBox* ranks_ = nullptr;
    wxStaticText* liveStatus_ = nullptr;
    settings::DesignerLiveCounters shownLive_;
    wxCheckBox* coupleLevels_ = nullptr;
    wxCheckBox* coupleFilters_ = nullptr;
    VoicingGrid* grid_ = nullptr;
    TextMetrics metrics_;
    std::vector<wxWindow*> controls_;  // in the layout's order
    std::vector<int> rankIds_;
    std::vector<std::string> rankNames_;  // per list entry
    std::vector<std::string> perspectives_;
    int selectedRank_ = -1;
    wxWeakRef<FilterWindow> filters_;
    std::vector<wxWindow*> order_;  // the rank list, the check boxes, the buttons
    std::unique_ptr<FocusOrder> focus_;
};

// A pipe's tone filters (brightness and presence: frequency factor and strength per perspective)
// as numbers; its title names the pipe, and "Übernehmen" applies them to that pipe.
class FilterWindow final : public gui::TopLevel<wxFrame> {
public:
    FilterWindow(VoicingWindow& owner, int rank, int note, const std::string& rankName);
    int rank() const { return rank_; }
    int note() const { return note_; }
    // Checks every field and applies them, or tells why not (nothing changes then); true when applied.
    bool apply();
    wxTextCtrl* field(int perspective, int column) const {
        return fields_[static_cast<std::size_t>(perspective * 4 + column)];
    }

private:
    VoicingWindow& owner_;
    int rank_;
    int note_;
    std::vector<wxTextCtrl*> fields_;
    std::vector<wxWindow*> order_;  // the fields perspective by perspective, then the buttons
    std::unique_ptr<FocusOrder> focus_;
};

// The grid of the selected rank's pipes (a child of the voicing window). Tab reaches it: Up and
// Down select the pipe, Left and Right the value column, Page Up and Page Down page the pipes;
// Space or Return takes hold of the selected value, which Left and Right (with Shift finely) then
// move as a drag with the mouse does, until Space, Return or Escape lets go.
class VoicingGrid final : public wxWindow {
public:
    VoicingGrid(wxWindow* parent, VoicingWindow& owner);
    bool AcceptsFocus() const override { return true; }
    bool AcceptsFocusFromKeyboard() const override { return true; }

    void refresh();  // the scroll range and a repaint
    void paint(wxDC& dc);
    // Mouse handling as the events give it (tests call these with the grid's coordinates).
    void leftDown(int x, int y, bool shift);
    void motion(int x, bool shift);
    void leftUp();
    void wheel(int rotation);
    // A key while the grid has the focus; true when it was the grid's.
    bool keyDown(int keyCode, bool shift);
    // The first visible row, clamped.
    void setScroll(int position);

    const std::vector<int>& notes() const { return notes_; }
    // The heading of value column `column`.
    std::string headingOf(int column) const;
    int selectedNote() const { return selectedNote_; }
    int scroll() const { return scroll_; }
    // The value column the keyboard's cursor is on, and whether it holds the value.
    int cursorColumn() const { return cursorColumn_; }
    bool holding() const { return holding_; }
    // Where its parts lie in its font.
    const VoicingGridGeometry& geometry() const { return geometry_; }

private:
    // The keyboard lets go of the value it holds.
    void letGo();

    VoicingWindow& owner_;
    VoicingGridGeometry geometry_;
    std::vector<int> notes_;
    int selectedNote_ = -1;
    int scroll_ = 0;
    int cursorColumn_ = 0;
    bool holding_ = false;
};

// Opens the voicing window, or shows and raises the open one; tells the person when the organ has
// no voicing data.
void openVoicingWindow(wxWeakRef<VoicingWindow>& handle, wxWindow* owner, const organ::Organ& organ,
                       settings::OrganSettings& settings, WindowPrompter& prompter,
                       std::vector<std::string> perspectives);

}  // namespace sonnarius::windows
