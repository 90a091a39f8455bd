#include "tests/support/gui/screen_faults.h"

#include <wx/anybutton.h>
#include <wx/dialog.h>
#include <wx/display.h>
#include <wx/panel.h>
#include <wx/scrolwin.h>
#include <wx/stattext.h>
#include <wx/timer.h>
#include <wx/toplevel.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <map>
#include <set>

#include "gui/screen_capture.h"
#include "gui/window_capture.h"
#include "tests/support/gui/event_loop.h"
#include "tests/support/polling/poll.h"

namespace sonnarius::gui::testing {
namespace {

std::string name(const wxWindow& w, const wxRect& r) {
    return wxString(w.GetClassInfo()->GetClassName()).utf8_string() + " \"" + w.GetLabel().utf8_string() + "\" at " +
           std::to_string(r.x) + "," + std::to_string(r.y) + " " + std::to_string(r.width) + "x" +
           std::to_string(r.height);
}

int luminance(std::uint32_t rgb) { return (299 * ((rgb >> 16) & 255) + 587 * ((rgb >> 8) & 255) + 114 * (rgb & 255)) / 1000; }

// Whether `parent` scrolls what lies in it (its virtual size, or its child `inner` that the control
// lies in, larger than its client area): what it cuts off is reached by scrolling.
bool scrolls(const wxWindow& parent, const wxWindow& inner) {
    const wxSize view = parent.GetClientSize(), virtualSize = parent.GetVirtualSize(), content = inner.GetSize();
    return virtualSize.x > view.x || virtualSize.y > view.y || content.x > view.x || content.y > view.y;
}

// The part of `child` on the screen that every window it lies in shows (its parents clip it), and
// whether a parent that does not scroll cut some of it off.
wxRect shownPart(const wxWindow& child, const wxTopLevelWindow& top, bool& cutOff) {
    wxRect part(child.GetScreenPosition(), child.GetSize());
    cutOff = false;
    const wxWindow* inner = &child;
    for (const wxWindow* parent = child.GetParent(); parent != nullptr; inner = parent, parent = parent->GetParent()) {
        const wxRect before = part;
        part.Intersect(wxRect(parent->ClientToScreen(wxPoint(0, 0)), parent->GetClientSize()));
        if (part != before && !scrolls(*parent, *inner)) cutOff = true;
        if (parent == &top) break;
    }
    return part;
}

struct Look {
    int colours = 0;  // how many colours the part shows (counted up to 2)
    int ink = 0;      // pixels far from the part's most common colour
};

// The pixels of the capture (the client area's, `scale` display pixels a window pixel) in `part`
// (window pixels relative to the client area's origin).
Look lookAt(const Pixels& image, const wxRect& part, double scale) {
    Look look;
    const int left = std::max(static_cast<int>(part.x * scale), 0), top = std::max(static_cast<int>(part.y * scale), 0);
    const int right = std::min(static_cast<int>((part.x + part.width) * scale), image.width);
    const int bottom = std::min(static_cast<int>((part.y + part.height) * scale), image.height);
    std::map<std::uint32_t, int> counts;
    for (int y = top; y < bottom; ++y)
        for (int x = left; x < right; ++x) ++counts[image.at(x, y)];
    if (counts.empty()) return look;
    look.colours = counts.size() > 1 ? 2 : 1;
    const auto common = std::max_element(counts.begin(), counts.end(),
                                         [](const auto& a, const auto& b) { return a.second < b.second; });
    const int background = luminance(common->first);
    for (const auto& [colour, count] : counts)
        if (std::abs(luminance(colour) - background) > 60) look.ink += count;
    return look;
}

bool container(const wxWindow& w) {
    return dynamic_cast<const wxPanel*>(&w) != nullptr || dynamic_cast<const wxScrolledWindow*>(&w) != nullptr ||
           (!w.GetChildren().empty() && dynamic_cast<const wxControl*>(&w) == nullptr);
}

void judge(const wxWindow& w, const wxTopLevelWindow& top, const Pixels& image, double scale,
           std::vector<std::string>& faults, int& drawn) {
    for (const wxWindow* child : w.GetChildren()) {
        if (!child->IsShownOnScreen() || child->IsTopLevel()) continue;
        if (container(*child)) {
            judge(*child, top, image, scale, faults, drawn);
            continue;
        }
        const wxRect whole(child->GetScreenPosition(), child->GetSize());
        bool cutOff = false;
        const wxRect part = shownPart(*child, top, cutOff);
        if (part.width <= 2 || part.height <= 2) continue;  // scrolled out of what the window shows
        const bool button = dynamic_cast<const wxAnyButton*>(child) != nullptr;
        const bool text = dynamic_cast<const wxStaticText*>(child) != nullptr;
        // An empty text has nothing to draw.
        if (text && child->GetLabel().Strip(wxString::both).empty()) continue;
        if (button && cutOff) faults.push_back(name(*child, whole) + ": only partly shown (" + name(*child, part) + ")");
        const wxPoint origin = top.ClientToScreen(wxPoint(0, 0));
        const wxRect inClient(part.GetPosition() - origin, part.GetSize());
        const Look look = lookAt(image, inClient, scale);
        const bool labelled = (button || text) && !child->GetLabel().Strip(wxString::both).empty();
        if (look.colours < 2) {
            faults.push_back(name(*child, whole) + ": nothing drawn on the screen");
        } else if (labelled && look.ink == 0 && part == whole) {
            faults.push_back(name(*child, whole) + ": its label is not drawn on the screen");
        } else {
            ++drawn;
        }
    }
}

}  // namespace

namespace {

std::vector<std::string> faultsNow(wxTopLevelWindow& window) {
    std::vector<std::string> faults;
    int index = wxDisplay::GetFromWindow(&window);
    if (index == wxNOT_FOUND) index = 0;
    const wxRect screen = wxDisplay(static_cast<unsigned>(index)).GetGeometry();
    const wxRect outer = window.GetScreenRect();
    if (!screen.Contains(outer))
        faults.push_back("the window at " + std::to_string(outer.x) + "," + std::to_string(outer.y) + " " +
                         std::to_string(outer.width) + "x" + std::to_string(outer.height) + " reaches past the screen " +
                         std::to_string(screen.width) + "x" + std::to_string(screen.height));
    const Pixels image = captureWindow(window);
    if (image.empty()) {
        faults.push_back("the window is not on the screen");
        return faults;
    }
    int drawn = 0;
    judge(window, window, image, window.GetContentScaleFactor(), faults, drawn);
    if (drawn == 0) faults.push_back("no control of the window is drawn on the screen");
    return faults;
}

}  // namespace

std::vector<std::string> faultsOnScreen(wxTopLevelWindow& window) {
    if (!runEventsUntilOnScreen(window)) return {"the window did not come on the screen within minutes"};
    window.Raise();
    // A window that has just grown or moved (to show its page whole) is drawn again on the screen
    // shortly after: judged again until it shows whole, or as it stands after minutes (the faults
    // then left say what was not seen).
    std::vector<std::string> faults;
    static_cast<void>(runEventsUntil([&] { return (faults = faultsNow(window)).empty(); }, std::chrono::minutes(2)));
    return faults;
}

bool judgeModalBox(const std::function<void()>& open, const std::function<void(wxDialog&)>& judge,
                   const std::function<void()>& dismiss) {
    bool judged = false;
    const fixtures::Deadline patience(std::chrono::minutes(2));
    wxTimer poll;
    poll.Bind(wxEVT_TIMER, [&](wxTimerEvent&) {
        for (wxWindow* top : wxTopLevelWindows) {
            auto* box = dynamic_cast<wxDialog*>(top);
            if (box == nullptr || !box->IsModal() || !box->IsShown()) continue;
            poll.Stop();
            judge(*box);
            judged = true;
            dismiss();
            return;
        }
        if (patience.passed()) {
            poll.Stop();
            dismiss();
        }
    });
    poll.Start(50);
    open();
    poll.Stop();
    return judged;
}

DialogOnScreen desktopDialogOnScreen(const std::string& title, const std::function<void()>& open,
                                     const std::function<void()>& dismiss) {
    DialogOnScreen seen;
    const fixtures::Deadline patience(std::chrono::minutes(2));
    wxTimer poll;
    poll.Bind(wxEVT_TIMER, [&](wxTimerEvent&) {
        seen.place = shownWindowTitled(title);
        if (seen.place) {
            const Pixels image = captureScreen(seen.place->x, seen.place->y, seen.place->width, seen.place->height);
            const std::set<std::uint32_t> colours(image.rgb.begin(), image.rgb.end());
            // GTK lays the dialog out after it is shown: then its lists and buttons in many colours.
            seen.drawn = colours.size() > 16;
        }
        if (seen.drawn || patience.passed()) {
            poll.Stop();
            dismiss();
        }
    });
    poll.Start(50);
    open();
    poll.Stop();
    return seen;
}

bool onTheScreen(const ScreenRect& place, const wxTopLevelWindow& near) {
    int index = wxDisplay::GetFromWindow(&near);
    if (index == wxNOT_FOUND) index = 0;
    const wxRect screen = wxDisplay(static_cast<unsigned>(index)).GetGeometry();
    const double scale = near.GetContentScaleFactor();
    const wxRect device(static_cast<int>(screen.x * scale), static_cast<int>(screen.y * scale),
                        static_cast<int>(screen.width * scale), static_cast<int>(screen.height * scale));
    return device.Contains(wxRect(place.x, place.y, place.width, place.height));
}

std::string describeFaults(const std::vector<std::string>& faults) {
    std::string text;
    for (const std::string& f : faults) text += "\n  " + f;
    return text;
}

}  // namespace sonnarius::gui::testing
