#pragma once
#include <wx/weakref.h>

#include <cstdint>
#include <memory>
#include <vector>

#include "player/registration/romantic_combinations.h"
#include "player/windows/aid_grid_window.h"
#include "player/windows/combinations_layout.h"
#include "player/windows/main_window_model.h"

class wxButton;

// The historical combinations window: one trigger button per combination (marked while its
// combination is selected), the release, the grid of stops and couplers (rows) against
// combinations (columns, seven at a time) in which a click toggles a program, the factory
// programs, and profile save and load. It reads the published view and posts commands through the
// session only. Made once by the main window; closing hides it. Main thread only.
namespace sonnarius::windows {

class CombinationsSession;

class CombinationsWindow final : public AidGridWindow {
public:
    CombinationsWindow(wxWindow* owner, CombinationsSession& session);

    // What tests look at.
    std::int32_t gridTop() const { return layout_.gridTop; }
    wxButton* trigger(std::size_t combination) const;

    const CombinationsLayout& layout() const { return layout_; }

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
    CombinationsSession& session_;
    std::vector<std::string> names_;   // the combinations, fixed when made
    CombinationsLayout layout_, measured_;
    std::vector<wxButton*> triggers_;  // per combination
    std::shared_ptr<const registration::romantic::View> shown_;  // the view the last refresh drew
};

// Shows the combinations window, making it on first use; an information box while the
// combinations are not loaded.
void openCombinationsWindow(wxWeakRef<CombinationsWindow>& window, wxWindow* owner, CombinationsSession* session,
                            WindowPrompter& prompter);

}  // namespace sonnarius::windows
