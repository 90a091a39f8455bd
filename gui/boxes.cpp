#include "gui/boxes.h"

#include <wx/sizer.h>
#include <wx/statbmp.h>
#include <wx/stattext.h>

#include <algorithm>
#include <vector>

#include "gui/monitor_area.h"
#include "gui/screen_fit.h"

namespace sonnarius::gui {
namespace {

// A line longer than this reads poorly even where the screen would hold it.
constexpr int kReadingWidthDip = 640;
// Where the box's layout is not known: its margins around the icon and the text, and room to spare.
constexpr int kAroundTextDip = 80;

}  // namespace

int messageLineWidth(const wxWindow& box, const wxWindow* near, int around) {
    const wxRect area = monitorWorkArea(near);
    const FrameSides frame = knownFrameSides();
    const int room = area.width - frame.left - frame.right - around;
    return std::max(std::min(room, box.FromDIP(kReadingWidthDip)), box.FromDIP(120));
}

void MessageBox::AddMessageDialogCheckBox(wxSizer* sizer) {
    std::vector<wxStaticText*> texts;
    int widest = 0, icon = 0;
    for (wxWindow* child : GetChildren()) {
        if (dynamic_cast<const wxStaticBitmap*>(child) != nullptr) icon = std::max(icon, child->GetBestSize().x);
        if (auto* text = dynamic_cast<wxStaticText*>(child)) {
            texts.push_back(text);
            widest = std::max(widest, text->GetBestSize().x);
        }
    }
    // What the box's sizer puts beside its widest text, as it lays them out now (the icon beside
    // the text or above it, the margins): the rest of the area is the text's.
    const int around = sizer != nullptr && widest > 0 ? std::max(sizer->CalcMin().x - widest, 0)
                                                      : icon + FromDIP(kAroundTextDip);
    const int width = messageLineWidth(*this, GetParent(), around);
    // On a small screen (at a scale of 2 on one of 800 x 600) the toolkit has broken the message
    // into one text a line at its own width already: the message is broken once, at this width, in
    // the first of them (breaking each of its lines again left a short line after every long one).
    std::size_t shown = texts.size();
    if (shown > 1 && GetExtendedMessage().empty()) {
        texts.front()->SetLabel(GetMessage());
        for (std::size_t i = 1; i < texts.size(); ++i) texts[i]->Hide();
        shown = 1;
    }
    for (std::size_t i = 0; i < shown; ++i)
        if (texts[i]->GetBestSize().x > width) texts[i]->Wrap(width);
}

}  // namespace sonnarius::gui
