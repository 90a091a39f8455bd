#include "tests/support/gui/screen_faults.h"

#include <wx/anybutton.h>
#include <wx/app.h>
#include <wx/dialog.h>
#include <wx/display.h>
#include <wx/panel.h>
#include <wx/scrolwin.h>
#include <wx/stattext.h>
#include <wx/timer.h>
#include <wx/toplevel.h>

#include <dlfcn.h>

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
    const WindowCapture captured = captureWindow(window);
    if (!captured.refused.empty()) {
        faults.push_back(captured.refused);
        return faults;
    }
    const Pixels& image = captured.image;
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

namespace {

// Whether a dialog shows something drawn: its texts and controls in many colours, not one.
bool drawnThere(const Pixels& image) {
    const std::set<std::uint32_t> colours(image.rgb.begin(), image.rgb.end());
    return colours.size() > 16;
}

// Runs `open`, which runs a dialog in its own loop, and `look` on that loop every 50 ms until it
// says it has seen enough or minutes have passed, then `dismiss`. The next look is armed once a
// look is done: a look that takes longer than the period (a large capture under a sanitizer, on a
// loaded machine) would otherwise keep a timer always due, and the toolkit, which lays out and
// draws below a timer's priority, would never draw the dialog being judged.
void lookWhileOpen(const std::function<bool()>& look, const std::function<void()>& open,
                   const std::function<void()>& dismiss) {
    const fixtures::Deadline patience(std::chrono::minutes(2));
    bool done = false;
    wxTimer poll;
    poll.Bind(wxEVT_TIMER, [&](wxTimerEvent&) {
        if (done) return;
        if (look() || patience.passed()) {
            done = true;
            dismiss();
            return;
        }
        poll.StartOnce(50);
    });
    poll.StartOnce(50);
    open();
    poll.Stop();
}

}  // namespace

DialogOnScreen desktopDialogOnScreen(const std::string& title, const std::function<void()>& open,
                                     const std::function<void()>& dismiss) {
    DialogOnScreen seen;
    const Pixels screen = captureScreen(0, 0, 1 << 15, 1 << 15);
    lookWhileOpen(
        [&] {
            seen.place = shownWindowTitled(title);
            seen.drawn = false;
            if (seen.place) {
                // GTK lays the dialog out after it is shown: then its lists and buttons in many colours.
                const ScreenRect& p = *seen.place;
                seen.drawn = drawnThere(captureScreen(p.x, p.y, p.width, p.height));
            }
            // The desktop lays the dialog out again once shown (GTK's file dialog grows to its own
            // size, which the screen fit then brings back): judged when drawn on the screen, or as
            // it stands after minutes.
            return seen.drawn && holds({0, 0, screen.width, screen.height}, *seen.place);
        },
        open, dismiss);
    return seen;
}

std::string DialogInArea::describe() const {
    return (place ? testing::describe(*place) : std::string("not shown")) + " in the work area " +
           testing::describe(area) + (drawn ? "" : ", not drawn");
}

DialogInArea dialogInWorkArea(const std::function<std::optional<ScreenRect>()>& find, const std::function<void()>& open,
                              const std::function<void()>& dismiss) {
    DialogInArea seen;
    lookWhileOpen(
        [&] {
            seen.area = workAreaOnScreen();
            seen.place = find();
            seen.drawn = false;
            if (seen.place) {
                // Its middle, below the window manager's title bar, which is drawn whatever the window
                // draws: laid out and drawn, the dialog's texts and controls show in many colours there.
                const ScreenRect& p = *seen.place;
                const int x = p.x + p.width / 8, y = p.y + p.height / 4;
                seen.drawn = drawnThere(captureScreen(x, y, p.width * 3 / 4, p.height / 2));
            }
            return seen.inside() && seen.drawn;
        },
        open, dismiss);
    return seen;
}

DialogInArea dialogInWorkArea(const std::string& title, const std::function<void()>& open,
                              const std::function<void()>& dismiss) {
    return dialogInWorkArea([&title] { return framedWindowTitled(title); }, open, dismiss);
}

std::function<std::optional<ScreenRect>()> titledOnceTheScreenShrinks(const std::string& title, int width, int height,
                                                                      bool& shrunk) {
    return [title, width, height, &shrunk]() -> std::optional<ScreenRect> {
        const auto place = framedWindowTitled(title);
        if (!place) return std::nullopt;
        if (!shrunk) shrunk = setScreenSize(width, height);
        if (workAreaOnScreen().width != width) return std::nullopt;
        return place;
    };
}

bool comesInsideWorkArea(const std::string& title, std::string& seen) {
    DialogInArea last;
    const bool inside = runEventsUntil(
        [&] {
            last.area = workAreaOnScreen();
            last.place = framedWindowTitled(title);
            return last.inside();
        },
        std::chrono::minutes(2));
    last.drawn = true;
    seen = title + " at " + last.describe();
    return inside;
}

namespace {

// The desktop library's calls, loaded with the toolkit; its headers are not part of the build.
template <typename Call>
Call desktopCall(const char* name) {
    return reinterpret_cast<Call>(::dlsym(RTLD_DEFAULT, name));
}

struct GList {
    void* data;
    GList* next;
    GList* prev;
};

// The shown window of the desktop library of the kind `typeCall` names that is none of the
// toolkit's boxes (its file dialog is a window of the desktop library).
void* shownDesktopWindow(const char* typeCall) {
    const auto list = desktopCall<GList* (*)()>("gtk_window_list_toplevels");
    const auto freeList = desktopCall<void (*)(GList*)>("g_list_free");
    const auto typeOf = desktopCall<unsigned long (*)()>(typeCall);
    const auto isA = desktopCall<int (*)(void*, unsigned long)>("g_type_check_instance_is_a");
    const auto mapped = desktopCall<int (*)(void*)>("gtk_widget_get_mapped");
    if (!list || !freeList || !typeOf || !isA || !mapped) return nullptr;
    void* found = nullptr;
    GList* all = list();
    for (GList* at = all; at != nullptr && found == nullptr; at = at->next) {
        if (!isA(at->data, typeOf()) || !mapped(at->data)) continue;
        bool ours = false;
        for (const wxWindow* top : wxTopLevelWindows) ours = ours || top->GetHandle() == at->data;
        if (!ours) found = at->data;
    }
    freeList(all);
    return found;
}

void* desktopQuestion() { return shownDesktopWindow("gtk_message_dialog_get_type"); }

}  // namespace

unsigned long shownDesktopQuestion() {
    void* question = desktopQuestion();
    const auto window = desktopCall<void* (*)(void*)>("gtk_widget_get_window");
    const auto id = desktopCall<unsigned long (*)(void*)>("gdk_x11_window_get_xid");
    if (question == nullptr || !window || !id || window(question) == nullptr) return 0;
    return id(window(question));
}

void cancelDesktopQuestion() {
    constexpr int kCancel = -6;  // GTK_RESPONSE_CANCEL
    if (void* question = desktopQuestion())
        if (const auto respond = desktopCall<void (*)(void*, int)>("gtk_dialog_response")) respond(question, kCancel);
}

std::optional<ScreenRect> desktopQuestionOfFileDialog(bool& accepted) {
    if (const unsigned long question = shownDesktopQuestion()) return framedWindowWithId(question);
    constexpr int kAccept = -3;  // GTK_RESPONSE_ACCEPT, the file dialog's Open and Save
    const auto respond = desktopCall<void (*)(void*, int)>("gtk_dialog_response");
    void* dialog = shownDesktopWindow("gtk_file_chooser_dialog_get_type");
    if (!accepted && respond != nullptr && dialog != nullptr) {
        accepted = true;
        // Not from inside the caller's timer: the question's loop would hold it.
        wxTheApp->CallAfter([respond, dialog] { respond(dialog, kAccept); });
    }
    return std::nullopt;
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
