#pragma once
#include <wx/weakref.h>

#include <cstdint>
#include <memory>

#include "player/registration/crescendo.h"
#include "player/windows/aid_grid_window.h"
#include "player/windows/crescendo_layout.h"
#include "player/windows/main_window_model.h"

class wxCheckBox;
class wxSlider;

// The crescendo window: the crescendo position on a slider, the enable box, the grid of members
// (rows) against stages (columns, 24 at a time) in which a click sets a member's first stage, the
// organ's stages, and profile save and load. It reads the published view and posts commands
// through the session only. Made once by the main window; closing hides it. Main thread only.
namespace sonnarius::windows {

class CrescendoSession;

class CrescendoWindow final : public AidGridWindow {
public:
    CrescendoWindow(wxWindow* owner, CrescendoSession& session);

    // The slider moved to `value` (0 .. 1000) by the person; `dragging` while the button is held.
    void slide(int value, bool dragging);
    // The left and right arrow keys outside the grid (and the slider): the first visible stage by one.
    void arrow(bool right);

    // What tests look at.
    std::int32_t firstStage() const { return firstColumn() + 1; }
    wxSlider* slider() const { return slider_; }
    wxCheckBox* enableBox() const { return enable_; }
    bool dragging() const { return dragging_; }

    const CrescendoLayout& layout() const { return layout_; }

protected:
    const AidGridLayout& layoutAt(WindowSize client, bool remember) override;
    void made(const WindowControl& control, wxWindow* window) override;
    void pressControl(int id) override;
    bool takeView() override;
    std::string statusLine() override;
    std::int32_t gridRowCount() const override;
    std::int32_t gridColumnCount() const override;
    std::string rowName(std::int32_t row) const override;
    void paintHeadings(wxDC& dc, std::int32_t firstColumn, std::int32_t columnsShown) override;
    GridCellLook cellLook(std::int32_t row, std::int32_t column) const override;
    void pressGridCell(std::int32_t row, std::int32_t column) override;

private:
    wxColour columnFill(std::int32_t stage) const;

    CrescendoSession& session_;
    CrescendoLayout layout_, measured_;
    wxSlider* slider_ = nullptr;
    wxCheckBox* enable_ = nullptr;
    bool dragging_ = false;
    std::shared_ptr<const registration::crescendo::View> shown_;  // the view the last refresh drew
};

// Shows the crescendo window, making it on first use; an information box when the crescendo is
// not loaded.
void openCrescendoWindow(wxWeakRef<CrescendoWindow>& window, wxWindow* owner, CrescendoSession* session,
                         WindowPrompter& prompter);

}  // namespace sonnarius::windows
