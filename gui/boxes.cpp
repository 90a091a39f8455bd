#include "gui/boxes.h"

#include <wx/statbmp.h>
#include <wx/stattext.h>

#include <algorithm>

#include "gui/monitor_area.h"

namespace sonnarius::gui {
namespace {

// A line longer than this reads poorly even where the screen would hold it.
constexpr int kReadingWidthDip = 640;
// The box's frame, its margins around the icon and the text, and room to spare.
constexpr int kAroundTextDip = 80;

}  // namespace

int messageLineWidth(const wxWindow& box, const wxWindow* near, int iconWidth) {
    const wxRect area = monitorWorkArea(near);
    const int room = area.width - iconWidth - box.FromDIP(kAroundTextDip);
    return std::max(std::min(room, box.FromDIP(kReadingWidthDip)), box.FromDIP(120));
}

void MessageBox::AddMessageDialogCheckBox(wxSizer*) {
    int icon = 0;
    for (const wxWindow* child : GetChildren())
        if (dynamic_cast<const wxStaticBitmap*>(child) != nullptr) icon = std::max(icon, child->GetBestSize().x);
    const int width = messageLineWidth(*this, GetParent(), icon);
    for (wxWindow* child : GetChildren())
        if (auto* text = dynamic_cast<wxStaticText*>(child); text != nullptr && text->GetBestSize().x > width)
            text->Wrap(width);
}

}  // namespace sonnarius::gui
