#pragma once
#include <wx/dialog.h>
#include <wx/msgdlg.h>
#include <wx/generic/msgdlgg.h>

#include "gui/top_level.h"

// The boxes and dialogs both programs open: each shows at once under a window manager
// (TopLevel), and a message box's text is wrapped to lines the screen holds. Main thread only.
namespace sonnarius::gui {

// The toolkit's own message box (its buttons' labels can be set, and a signal can end its loop),
// its text broken at blanks into lines no wider than the screen leaves beside what the box puts
// around it (at most a comfortable reading width), so that no part of the text lies past the
// screen's edge and the toolkit never breaks a line again.
// The message itself is kept as given.
class MessageBox final : public TopLevel<wxGenericMessageDialog> {
public:
    using TopLevel::TopLevel;

protected:
    // Called once the box's texts are made and before it is fitted around them.
    void AddMessageDialogCheckBox(wxSizer* sizer) override;
};

// The width a message box's text lines may take on the display `near` lies on (the primary one
// without it), in the window's pixels: the work area less the window manager's frame and `around`,
// what the box's own layout puts beside its text (its icon, margins and gaps, as it lays them out:
// on a small screen the toolkit puts the icon above the text), at most a comfortable reading width.
// Wrapped wider, the box came out wider than the screen and was cut, and the toolkit broke each
// line once more (at a scale of 2 on a screen of 800 x 600).
int messageLineWidth(const wxWindow& box, const wxWindow* near, int around);

using Dialog = TopLevel<wxDialog>;

}  // namespace sonnarius::gui
