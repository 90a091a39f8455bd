/*
 * Runs the main window: it places the controls, paints the headings and keyboards and passes the
 * person's actions to the model. `relayout` turns the texts, registers and canvas size into one
 * stored layout, which placing, painting, hit testing and scrolling then read. A timer polls the
 * model for register states, tremulants, status figures and the end of the run. The mouse and the
 * playing keys on the computer keyboard share one key word in the model, so a press by one
 * replaces the other's.
 */
#include "player/windows/main_frame.h"

#include <wx/button.h>
#include <wx/dcbuffer.h>
#include <wx/panel.h>
#include <wx/scrolbar.h>
#include <wx/settings.h>
#include <wx/slider.h>
#include <wx/stattext.h>

#include <algorithm>

#include "common/shown_text.h"
#include "platform/termination_signals.h"
#include "player/base/window_words.h"
#include "player/windows/keyboard_layout.h"
#include "player/windows/mixer_slider.h"
#include "player/windows/text_metrics.h"
#include "player/windows/combinations_session.h"
#include "player/windows/setter_frame.h"
#include "player/windows/setter_session.h"
#include "player/windows/toggle_button.h"
#include "player/windows/window_texts.h"
#include "player/windows/window_numbers.h"
#include "gui/window_text.h"

namespace sonnarius::windows {
namespace {

const wxColour kHeadingText(47, 58, 67);
const wxColour kSeparator(183, 194, 202);
const wxColour kGroupHeading(38, 83, 114);
const wxColour kWhiteKey(248, 248, 243), kWhiteKeyHeld(123, 190, 146);
const wxColour kBlackKey(34, 36, 41), kBlackKeyHeld(48, 135, 87);
const wxColour kOctaveText(58, 63, 65);
// The key cursor of the keyboard that has the focus: seen on white, black and held keys alike.
const wxColour kKeyCursor(232, 118, 18);
constexpr int kKeyCursorPen = 3;

wxString text(const std::string& utf8) { return gui::windowText(utf8); }

wxRect toWx(const WindowRect& r) { return wxRect(r.left, r.top, r.width(), r.height()); }

// A control that does not exist is skipped.
void place(wxWindow* window, const WindowRect& r) {
    if (window != nullptr) window->SetSize(r.left, r.top, r.width(), r.height());
}

// In the order of their places from the right edge.
constexpr std::array<int, kCommandButtons> kCommandIds = {kSetterButtonId, kCrescendoButtonId, kCombinationsButtonId,
                                                          kVoicingButtonId, kTuningButtonId};

}  // namespace

std::string startTitle() { return titleText(kVersionText, "Orgelspieltisch"); }

std::string runTitle(std::uint32_t cacheMiB, const std::string& midiText) {
    return std::string(kVersionText) + " | Cache " + windowCount(cacheMiB) + " MiB | " + midiText;
}

// The order matters: `relayout` reads the controls, and the focus order reads the layout, so the
// controls are made first and laid out next. The timer starts last, when `tick` finds everything
// it uses.
MainFrame::MainFrame(MainWindowModel& model, WindowPrompter& prompter)
    : gui::TopLevel<wxFrame>(nullptr, wxID_ANY, gui::windowText(startTitle()), wxDefaultPosition, wxSize(1200, 1000)),
      model_(model),
      prompter_(prompter),
      timer_(this) {
    // Closing it ends the run: Escape does not.
    keepOpenOnEscape();
    createFixedControls();
    // 1200 × 1000 where the screen has room, else the screen's work area; the canvas scrolls when
    // the window is shorter than everything needs.
    const int bar = scrollBar_->GetBestSize().GetWidth();
    // The least width includes the panel's scroll bar, because `layoutInput` takes that bar off
    // the canvas width again.
    centreInWorkArea(*this, 1200, 1000, {kMinWindowWidth + bar, kMinWindowHeight}, nullptr);
    // Button events travel up from the canvas's children to the frame, so one handler serves the
    // command buttons and tells them apart by id.
    Bind(wxEVT_BUTTON, &MainFrame::onCommand, this);
    Bind(wxEVT_CLOSE_WINDOW, &MainFrame::onClose, this);
    Bind(wxEVT_TIMER, [this](wxTimerEvent&) { tick(); });
    // Another window took the keyboard: a key Space holds would never see its release here.
    Bind(wxEVT_ACTIVATE, [this](wxActivateEvent& event) {
        if (!event.GetActive()) releaseHeldKey();
        event.Skip();
    });
    canvas_->Bind(wxEVT_SIZE, [this](wxSizeEvent& event) {
        relayout();
        event.Skip();
    });
    // Fills `layout_` once before the focus order and the timer can ask for it.
    relayout();
    focus_ = std::make_unique<FocusOrder>(
        *this, [this] { return focusControls(); }, nullptr, [this](wxWindow& control) { return revealForFocus(control); });
    timer_.Start(kTimerMs);
}

// Turns the layout's focus stops into windows, in the same order. A stop's index counts within its
// own kind, so it picks from a different array in each case. A register without a button or a
// keyboard without an area is left out, so neither puts a null pointer into the list.
std::vector<wxWindow*> MainFrame::focusControls() const {
    std::vector<wxWindow*> controls;
    for (const FocusStop& stop : mainFocusOrder(layout_, perspectives_)) {
        switch (stop.kind) {
            case FocusStop::Kind::Command:
                controls.push_back(commands_[stop.index]);
                break;
            case FocusStop::Kind::Register:
                if (ToggleButton* button = registerButton(stop.index)) controls.push_back(button);
                break;
            case FocusStop::Kind::Tremulant:
                if (stop.index < kTremulantButtons) controls.push_back(tremulants_[stop.index]);
                break;
            case FocusStop::Kind::Slider:
                controls.push_back(sliders_[stop.index]);
                break;
            case FocusStop::Kind::Keyboard:
                if (PaintedArea* area = keyboardArea(stop.index)) controls.push_back(area);
                break;
        }
    }
    return controls;
}

bool MainFrame::revealForFocus(wxWindow& control) {
    // A register scrolled out of the panel is scrolled into it; any other hidden control stays so.
    const auto it = std::find(registers_.begin(), registers_.end(), &control);
    if (it == registers_.end()) return false;
    // A button's position in `registers_` is its register index, because `addRegisterButton`
    // stores it there; that index is what the layout needs to find the scroll position.
    setPanelScroll(scrollToShowRegister(layout_, static_cast<std::size_t>(it - registers_.begin()), scroll_));
    // The scrolling has run `positionRegisterButtons`, so this tells whether the button really has
    // a place in the panel now.
    return control.IsShown();
}

MainFrame::~MainFrame() {
    // Stopped first, so no tick runs into a window that is being taken apart.
    timer_.Stop();
    // Their focus handlers reach into this window: they go while it is whole.
    for (PaintedArea* area : keyboardAreas_) area->Destroy();
    // From here on `keyboardArea` answers null instead of a pointer to a destroyed area.
    keyboardAreas_.clear();
    model_.windowClosed();
}

// Makes the controls whose number does not depend on the organ; register buttons and keyboard
// areas are added later. The controls are children of the canvas, so the viewport that holds it
// comes first.
void MainFrame::createFixedControls() {
    // Gives the least size the content needs at a given width. The height follows from the width,
    // so a trial layout at that width and height 0 is made and its least height taken; `layout_`
    // is not touched.
    viewport_ = new ScrollingContent(this, [this](std::int32_t width) {
        if (scrollBar_ == nullptr || status_ == nullptr) return WindowSize{};  // not made yet
        const int bar = scrollBar_->GetBestSize().GetWidth();
        const MainLayout least = layoutMainWindow(layoutInput(wxSize(width, 0)));
        return WindowSize{kMinWindowWidth + bar, least.leastHeight};
    });
    canvas_ = &viewport_->content();
    // Measured once from the canvas's font and used from then on for label widths and line
    // wrapping.
    metrics_ = metricsOf(*canvas_);
    // The painted headings and separators depend on the width, so a resize must repaint the whole
    // canvas and not just the newly uncovered strip.
    canvas_->SetWindowStyleFlag(canvas_->GetWindowStyleFlag() | wxFULL_REPAINT_ON_RESIZE);
    // The buffered paint device needs this style; it also stops the toolkit from erasing the
    // background before the paint, which would flicker.
    canvas_->SetBackgroundStyle(wxBG_STYLE_PAINT);
    canvas_->Bind(wxEVT_PAINT, [this](wxPaintEvent&) {
        wxAutoBufferedPaintDC dc(canvas_);
        paintCanvas(dc);
    });
    for (const auto type : {wxEVT_LEFT_DOWN, wxEVT_LEFT_UP, wxEVT_MOTION, wxEVT_MOUSEWHEEL})
        canvas_->Bind(type, &MainFrame::onMouse, this);
    // Once the capture is taken away, the button's release may go elsewhere, so the key is let go
    // here. The toolkit expects a window that captures the mouse to handle this event.
    canvas_->Bind(wxEVT_MOUSE_CAPTURE_LOST, [this](wxMouseCaptureLostEvent&) { releaseMouseKey(); });
    scrollBar_ = new wxScrollBar(canvas_, wxID_ANY, wxDefaultPosition, wxDefaultSize, wxSB_VERTICAL);
    scrollBar_->Bind(wxEVT_SCROLL_TOP, &MainFrame::onScroll, this);
    scrollBar_->Bind(wxEVT_SCROLL_BOTTOM, &MainFrame::onScroll, this);
    scrollBar_->Bind(wxEVT_SCROLL_LINEUP, &MainFrame::onScroll, this);
    scrollBar_->Bind(wxEVT_SCROLL_LINEDOWN, &MainFrame::onScroll, this);
    scrollBar_->Bind(wxEVT_SCROLL_PAGEUP, &MainFrame::onScroll, this);
    scrollBar_->Bind(wxEVT_SCROLL_PAGEDOWN, &MainFrame::onScroll, this);
    scrollBar_->Bind(wxEVT_SCROLL_THUMBTRACK, &MainFrame::onScroll, this);
    scrollBar_->Bind(wxEVT_SCROLL_THUMBRELEASE, &MainFrame::onScroll, this);
    scrollBar_->Bind(wxEVT_SCROLL_CHANGED, &MainFrame::onScroll, this);

    // The index is the place in `kCommandIds`: 0 setter, 1 crescendo, 2 combinations, 3 voicing, 4
    // tuning. The fixed indexes below and in `showAidButtons` rest on that order.
    for (std::size_t b = 0; b < kCommandButtons; ++b)
        commands_[b] = new wxButton(canvas_, kCommandIds[b], gui::windowText(kCommandLabels[b]));
    // The crescendo button is shown for an organ with a crescendo, the combinations button while
    // historical combinations are active; the voicing and tuning windows need the organ's settings.
    commands_[1]->Hide();
    commands_[2]->Hide();
    commands_[2]->Disable();
    commands_[3]->Enable(model_.organSettings() != nullptr);
    commands_[4]->Enable(model_.organSettings() != nullptr);

    // Without automatic resizing a new label keeps the control's box; `relayout` alone gives it
    // its size.
    status_ = new wxStaticText(canvas_, wxID_ANY, kLoadingStatus, wxDefaultPosition, wxDefaultSize,
                               wxALIGN_CENTRE_HORIZONTAL | wxST_NO_AUTORESIZE);

    tremulantNames_ = model_.tremulantNames();
    // Names beyond the number of buttons are cut off, so an index below the names' size has a
    // button too.
    if (tremulantNames_.size() > kTremulantButtons) tremulantNames_.resize(kTremulantButtons);
    for (std::size_t i = 0; i < kTremulantButtons; ++i) {
        // Tremulant i is bit i of the model's mask: index 3 is tested with 8. The 1 is made 64
        // bits wide before the shift, to match the mask.
        const std::uint64_t bit = std::uint64_t{1} << i;
        tremulants_[i] = new ToggleButton(
            canvas_, kFirstTremulantId + static_cast<int>(i),
            [this, i, bit] { return i < tremulantNames_.size() && (model_.activeTremulantMask() & bit) != 0; },
            [this, i] { pressTremulant(i); });
        tremulants_[i]->Hide();
        tremulants_[i]->Disable();
    }
    // The loop left the buttons hidden and disabled; this shows and labels those that have a name.
    refreshTremulantButtons();

    mixerHeading_ = new wxStaticText(canvas_, wxID_ANY, gui::windowText(kMixerHeading));
    const std::vector<std::string> names = model_.perspectiveNames();
    // The controls of all rows are made, so the arrays have no gaps, but rows from this number on
    // are hidden below and get no focus stop.
    perspectives_ = std::min(names.size(), kMixerRows);
    for (std::size_t r = 0; r < kMixerRows; ++r) {
        mixerNames_[r] = new wxStaticText(canvas_, wxID_ANY, r < names.size() ? text(names[r]) : wxString());
        for (int kind = 0; kind < 2; ++kind) {
            // Even numbers are levels and odd ones delays: row 1 has slider 2 for its level and
            // slider 3 for its delay. `relayout` places them by the same rule.
            const auto s = 2 * r + static_cast<std::size_t>(kind);
            mixerCaptions_[s] = new wxStaticText(canvas_, wxID_ANY, gui::windowText(kind == 0 ? kLevelCaption : kDelayCaption));
            const int value = model_.mixerValues()[s];
            sliders_[s] = kind == 0 ? new wxSlider(canvas_, kFirstMixerSliderId + static_cast<int>(s), value,
                                                   kLevelMinDb, kLevelMaxDb)
                                    : new wxSlider(canvas_, kFirstMixerSliderId + static_cast<int>(s), value, 0,
                                                   kDelayMaxMs);
            sliders_[s]->SetPageSize(5);
            mixerLabels_[s] = new wxStaticText(canvas_, wxID_ANY, "", wxDefaultPosition, wxDefaultSize,
                                               wxALIGN_CENTRE_HORIZONTAL | wxST_NO_AUTORESIZE);
            for (const auto type : {wxEVT_SCROLL_THUMBTRACK, wxEVT_SCROLL_CHANGED, wxEVT_SCROLL_LINEUP,
                                    wxEVT_SCROLL_LINEDOWN, wxEVT_SCROLL_PAGEUP, wxEVT_SCROLL_PAGEDOWN,
                                    wxEVT_SCROLL_TOP, wxEVT_SCROLL_BOTTOM, wxEVT_SCROLL_THUMBRELEASE}) {
                sliders_[s]->Bind(type, [this, s](wxScrollEvent& event) {
                    // Dragging moves the sound along; the store is written when the change is done.
                    updateMixerSlider(static_cast<int>(s), event.GetEventType() != wxEVT_SCROLL_THUMBTRACK);
                });
            }
            // Fills the value's label from the slider. Nothing is saved, because the value has
            // just come from the model.
            updateMixerSlider(static_cast<int>(s), false);
        }
        const bool shown = r < perspectives_;
        for (wxWindow* w : {static_cast<wxWindow*>(mixerNames_[r]), static_cast<wxWindow*>(mixerCaptions_[2 * r]),
                            static_cast<wxWindow*>(mixerCaptions_[2 * r + 1]), static_cast<wxWindow*>(sliders_[2 * r]),
                            static_cast<wxWindow*>(sliders_[2 * r + 1]), static_cast<wxWindow*>(mixerLabels_[2 * r]),
                            static_cast<wxWindow*>(mixerLabels_[2 * r + 1])})
            w->Show(shown);
    }
    model_.applyMixer();
}

// The posted text is kept in `postedStatus_` even when a startup failure keeps it out of the
// status line.
void MainFrame::showPostedStatus(const std::string& posted) {
    postedStatus_ = posted;
    // A failed start keeps its failure in the status line.
    if (model_.startupFailure()) return;
    showStatusLine(base::windowWords(posted));
}

// The cache size is remembered because a later MIDI text arrives alone, and `showMidiTitle` must
// rebuild the whole title from both.
void MainFrame::showRunTitle(std::uint32_t cacheMiB, const std::string& midiText) {
    titleCacheMiB_ = cacheMiB;
    showMidiTitle(midiText);
}

void MainFrame::showMidiTitle(const std::string& midiText) {
    SetTitle(text(runTitle(titleCacheMiB_, base::windowWords(midiText))));
}

// Shows the last own status again with the new notice, so the notice appears at once and does not
// wait for new figures. An empty notice takes the second line away.
void MainFrame::showNotice(const std::string& notice) {
    notice_ = base::windowWords(notice);
    showStatusLine(ownStatus_);
}

// Joins the status and the notice and updates the label. `ownStatus_` holds the part without the
// notice, so that `showNotice` can join it with another one later.
void MainFrame::showStatusLine(const std::string& own) {
    ownStatus_ = own;
    // The notice stays on a line of its own while the figures above it change every tick.
    const std::string shown = notice_.empty() ? own : own + "\n" + notice_;
    // The timer comes here again and again, mostly to no effect if the figures stand still: an
    // unchanged text ends here without touching the label or the layout.
    if (shown == statusShown_) return;
    statusShown_ = shown;
    const std::string lines = statusLinesAt(metrics_, shown, layout_.status.width());
    // Set here as well as in `relayout`, which the next step calls only if the number of lines has
    // changed.
    status_->SetLabel(text(lines));
    // A text that wraps to more or fewer lines moves everything below it.
    if (wrappedLines(metrics_, lines, layout_.content) != statusLines_) relayout();
}

// Indexes may arrive in any order and more than once. The vector grows with null entries for the
// gaps: index 5 on an empty vector gives six entries, five of them null. A repeated index changes
// nothing. Code that walks `registers_` must therefore test for null.
void MainFrame::addRegisterButton(std::size_t index) {
    program::RegisterTables& tables = model_.tables();
    // An index past the tables has no name to read below.
    if (index >= tables.capacity()) return;
    if (registers_.size() <= index) registers_.resize(index + 1, nullptr);
    if (registers_[index] != nullptr) return;
    auto* button = new ToggleButton(
        canvas_, kFirstRegisterId + static_cast<int>(index),
        [this, index] { return model_.registerOn(index); },
        [this, index] { toggleRegister(index); });
    button->SetLabel(text(tables.names()[index]));
    // Hidden until `relayout` finds its place; a register outside the visible part of the panel
    // stays hidden.
    button->Hide();
    registers_[index] = button;
    // A full layout is needed, because the new label may be the widest and the panel's content may
    // have grown.
    relayout();
}

void MainFrame::toggleRegister(std::size_t index) {
    program::RegisterTables& tables = model_.tables();
    // The count is atomic, as loading raises it while this window is already in use; a press on a
    // register not yet counted does nothing.
    if (index >= tables.capacity() || index >= tables.registerCount.load()) return;
    model_.toggleRegister(index);
    if (registers_[index] != nullptr) {
        registers_[index]->SetLabel(text(tables.names()[index]));
        registers_[index]->Refresh();
    }
}

void MainFrame::pressTremulant(std::size_t index) {
    if (index < tremulantNames_.size()) model_.pressTremulant(static_cast<std::int32_t>(index));
}

// Called once at the start and then by `tick` when the mask changes. Shown and enabled go
// together, so a button without a name can neither be seen nor pressed.
void MainFrame::refreshTremulantButtons() {
    for (std::size_t i = 0; i < kTremulantButtons; ++i) {
        const bool shown = i < tremulantNames_.size();
        tremulants_[i]->Show(shown);
        tremulants_[i]->Enable(shown);
        if (shown) {
            tremulants_[i]->SetLabel(text(tremulantNames_[i]));
            tremulants_[i]->Refresh();
        }
    }
}

// Gathers what the layout depends on. The viewport's trial layout and the real one both come
// through here, so they differ just in the size passed in. It reads the scroll bar and the status
// control, which must exist by then.
MainLayoutInput MainFrame::layoutInput(wxSize canvas) const {
    MainLayoutInput in;
    in.organ = model_.organ();
    in.registerCount = model_.tables().registerCount.load();
    in.capacity = model_.tables().capacity();
    in.tremulants = tremulantNames_.size();
    // The strip for the panel's scroll bar is taken off: a canvas of 1200 with a bar of 16 leaves
    // 1184.
    in.width = canvas.GetWidth() - scrollBar_->GetBestSize().GetWidth();
    in.height = canvas.GetHeight();
    in.metrics = metrics_;
    // The text without the line breaks added for the label, so that the layout can wrap it afresh
    // at its own width.
    in.statusText = statusShown_;
    in.statusLineHeight = status_->GetCharHeight();
    // Hidden buttons count too, so this width does not change while the panel is scrolled.
    for (const ToggleButton* button : registers_)
        if (button != nullptr) in.widestButtonLabel = std::max(in.widestButtonLabel, metrics_.width(button->GetLabel().utf8_string()));
    for (const std::string& name : tremulantNames_) in.widestButtonLabel = std::max(in.widestButtonLabel, metrics_.width(name));
    in.topHeadingWidth = canvas_->GetTextExtent(gui::windowText(kTopHeading)).GetWidth();
    // Hidden commands count too, because `showAidButtons` shows them later without a new layout.
    for (const wxButton* command : commands_)
        in.commandButtonWidth = std::max(in.commandButtonWidth, command->GetBestSize().GetWidth());
    return in;
}

// Recomputes the layout and moves the controls to it. Call it when the canvas, the registers or
// the number of status lines change; the parts that read `layout_` are placed after it has been
// replaced.
void MainFrame::relayout() {
    // A new register, tremulant row or width may change the height everything needs.
    viewport_->refit();
    // Read after `refit`, which may have given the canvas another size.
    const wxSize client = canvas_->GetClientSize();
    layout_ = layoutMainWindow(layoutInput(client));
    // Its lines broken between its fields at the box's width.
    const std::string lines = statusLinesAt(metrics_, statusShown_, layout_.status.width());
    if (status_->GetLabel().utf8_string() != lines) status_->SetLabel(text(lines));
    // `showStatusLine` compares the next text with this number to decide whether a new layout is
    // needed.
    statusLines_ = wrappedLines(metrics_, lines, layout_.content);
    // The panel's scroll bar beside the panel it scrolls.
    const int bar = scrollBar_->GetBestSize().GetWidth();
    scrollBar_->SetSize(client.GetWidth() - bar, layout_.panelTop, bar, layout_.panelPage());

    place(status_, layout_.status);
    for (std::size_t b = 0; b < kCommandButtons; ++b) place(commands_[b], layout_.commandButtons[b]);
    for (std::size_t i = 0; i < layout_.tremulantRects.size() && i < kTremulantButtons; ++i)
        place(tremulants_[i], layout_.tremulantRects[i]);
    place(mixerHeading_, layout_.mixerHeading);
    for (std::size_t r = 0; r < kMixerRows; ++r) {
        const MixerRowPlace& row = layout_.mixerRows[r];
        place(mixerNames_[r], row.name);
        place(mixerCaptions_[2 * r], row.levelCaption);
        place(sliders_[2 * r], row.levelSlider);
        place(mixerLabels_[2 * r], row.levelValue);
        place(mixerCaptions_[2 * r + 1], row.delayCaption);
        place(sliders_[2 * r + 1], row.delaySlider);
        place(mixerLabels_[2 * r + 1], row.delayValue);
    }
    // This comes before the register buttons, because it brings `scroll_` into the new layout's
    // range and they are placed by it.
    updateScrollBar();
    positionRegisterButtons();
    placeKeyboardAreas();
}

void MainFrame::updateScrollBar() {
    // With less content or a taller panel the old position may lie past the new end.
    scroll_ = clampPanelScroll(layout_, scroll_);
    // Content less than 2 pixels high counts as none, which gives the bar an empty range.
    const int range = layout_.contentHeight < 2 ? 0 : layout_.contentHeight;
    scrollBar_->SetScrollbar(scroll_, layout_.panelPage(), range, layout_.panelPage());
}

// Places the buttons by the current scroll position. A register outside the panel's view has no
// place and is hidden, which is the state `revealForFocus` undoes by scrolling.
void MainFrame::positionRegisterButtons() {
    for (std::size_t i = 0; i < registers_.size(); ++i) {
        ToggleButton* button = registers_[i];
        if (button == nullptr) continue;
        const auto place = registerButtonPlace(layout_, i, scroll_);
        if (place) {
            button->SetSize(place->left, place->top, place->width(), place->height());
            button->Show();
        } else {
            button->Hide();
        }
    }
    // The group headings are painted on the canvas and must move along with the buttons. No
    // erasing is asked for, as `paintCanvas` clears the surface itself.
    canvas_->Refresh(false);
}

// The one way to scroll the panel, shared by the scroll bar, the wheel and the focus. Any position
// may be passed in: it is clamped first, and a position that changes nothing ends here.
void MainFrame::setPanelScroll(std::int32_t position) {
    const std::int32_t clamped = clampPanelScroll(layout_, position);
    if (clamped == scroll_) return;
    scroll_ = clamped;
    // The wheel and the focus do not move the bar's thumb themselves, so it is set here.
    updateScrollBar();
    positionRegisterButtons();
}

// Line and page steps count from `scroll_` and not from the event, so they agree with a position
// set by the wheel or the focus. Just the thumb events take the bar's own position.
void MainFrame::onScroll(wxScrollEvent& event) {
    const wxEventType type = event.GetEventType();
    if (type == wxEVT_SCROLL_LINEUP) {
        setPanelScroll(scroll_ - kScrollLinePixels);
    } else if (type == wxEVT_SCROLL_LINEDOWN) {
        setPanelScroll(scroll_ + kScrollLinePixels);
    } else if (type == wxEVT_SCROLL_PAGEUP) {
        setPanelScroll(scroll_ - layout_.panelPage());
    } else if (type == wxEVT_SCROLL_PAGEDOWN) {
        setPanelScroll(scroll_ + layout_.panelPage());
    } else if (type == wxEVT_SCROLL_TOP) {
        setPanelScroll(0);
    } else if (type == wxEVT_SCROLL_BOTTOM) {
        setPanelScroll(layout_.maxScroll());
    } else if (type == wxEVT_SCROLL_THUMBTRACK || type == wxEVT_SCROLL_THUMBRELEASE || type == wxEVT_SCROLL_CHANGED) {
        setPanelScroll(event.GetPosition());
    }
}

void MainFrame::onMouse(wxMouseEvent& event) {
    const wxEventType type = event.GetEventType();
    if (type == wxEVT_MOUSEWHEEL) {
        // Over the panel it scrolls the panel; elsewhere in a window that scrolls, the window.
        if (wheelScrollsPanel(layout_, event.GetY(), viewport_->scrolls()))
            setPanelScroll(wheelScrollTarget(scroll_, event.GetWheelRotation()));
        else
            viewport_->scrollByWheel(event.GetWheelRotation());
        // Left without Skip, so the same wheel turn is not handled a second time elsewhere.
        return;
    }
    if (type == wxEVT_LEFT_DOWN) {
        const KeyHit hit = keyboardHitTest(layout_.keyboards, event.GetX(), event.GetY());
        if (hit.note >= 0) {
            // With the capture, the drag and the release come here even when the pointer has left
            // the window; otherwise the key could stay held.
            if (!canvas_->HasCapture()) canvas_->CaptureMouse();
            // The keyboard's cursor goes where the mouse played.
            keyCursors_[hit.manualId] = hit.note;
            pressMouseKey(hit.manualId, hit.note);
        }
        // Lets the toolkit's own handling of a press run too, such as setting the focus.
        event.Skip();
    } else if (type == wxEVT_MOTION) {
        // Without the capture the drag did not begin on a key here, and it plays nothing.
        if (event.LeftIsDown() && canvas_->HasCapture()) {
            const KeyHit hit = keyboardHitTest(layout_.keyboards, event.GetX(), event.GetY());
            // Between or beside the keyboards the note is -1, which becomes the word for no key:
            // the held key is let go while the button stays down, and the next key reached plays
            // again.
            pressMouseKey(hit.manualId, hit.note);
        }
    } else if (type == wxEVT_LEFT_UP) {
        releaseMouseKey();
        if (canvas_->HasCapture()) canvas_->ReleaseMouse();
    }
}

void MainFrame::pressMouseKey(std::int32_t manual, std::int32_t note) {
    const std::int32_t word = mouseKeyWord(manual, note);
    // The exchange returns the word before it, so moving the mouse within one key asks for no
    // repaint.
    if (model_.exchangeMouseKey(word) != word) refreshKeyboards();
}

void MainFrame::releaseMouseKey() {
    if (model_.exchangeMouseKey(kNoMouseKey) != kNoMouseKey) refreshKeyboards();
}

void MainFrame::refreshKeyboards() {
    // Each keyboard is painted by its own control, which lies over the canvas.
    for (std::size_t k = 0; k < layout_.keyboards.size(); ++k) {
        if (PaintedArea* area = keyboardArea(k))
            area->Refresh(false);
        else
            canvas_->RefreshRect(toWx(layout_.keyboards[k].rect), false);
    }
}

// Null while the layout has a keyboard whose area has not been made yet.
PaintedArea* MainFrame::keyboardArea(std::size_t keyboard) const {
    return keyboard < keyboardAreas_.size() ? keyboardAreas_[keyboard] : nullptr;
}

// Cursors are kept by manual id and not by position on the screen. A stored note is clamped to the
// keyboard's present range; a keyboard without one uses its start key, and an unknown position
// gives -1.
std::int32_t MainFrame::keyCursor(std::size_t keyboard) const {
    if (keyboard >= layout_.keyboards.size()) return -1;
    const KeyboardInfo& k = layout_.keyboards[keyboard];
    const auto it = keyCursors_.find(k.manualId);
    return it != keyCursors_.end() ? std::clamp(it->second, k.low, std::max(k.low, k.high)) : startKeyCursor(k);
}

void MainFrame::placeKeyboardAreas() {
    // The organ, read later than the window is made, brings its keyboards; their number stays.
    while (keyboardAreas_.size() < layout_.keyboards.size()) {
        const std::size_t k = keyboardAreas_.size();
        PaintedArea::Handlers handlers;
        // The handlers keep the position k and look the keyboard up on each call, because every
        // new layout replaces the entries of `layout_`.
        handlers.paint = [this, k](wxDC& dc) {
            if (k >= layout_.keyboards.size()) return;
            const std::map<std::int32_t, HeldKeys> held = heldKeys();
            const auto keys = held.find(layout_.keyboards[k].manualId);
            const PaintedArea* area = keyboardArea(k);
            paintKeyboard(dc, k, keys != held.end() ? &keys->second : nullptr, area != nullptr && area->HasFocus());
        };
        handlers.keyDown = [this, k](const wxKeyEvent& event) { return keyboardKeyDown(k, event); };
        handlers.keyUp = [this](const wxKeyEvent& event) { return keyboardKeyUp(event); };
        // A key held with Space is let go when the keyboard loses the focus: its key-up goes elsewhere.
        handlers.focus = [this](bool gained) {
            if (!gained) releaseHeldKey();
        };
        keyboardAreas_.push_back(new PaintedArea(*canvas_, std::move(handlers)));
    }
    // An area without a keyboard in this layout gets an empty rectangle and is kept for a later
    // one.
    for (std::size_t k = 0; k < keyboardAreas_.size(); ++k)
        keyboardAreas_[k]->place(k < layout_.keyboards.size() ? layout_.keyboards[k].rect : WindowRect{});
}

// Plays the key under the cursor. The caller has checked the keyboard's index. The word is
// remembered in `heldWord_`, so that the release can tell this key from one the mouse has pressed
// since.
void MainFrame::holdCursorKey(std::size_t keyboard) {
    heldWord_ = mouseKeyWord(layout_.keyboards[keyboard].manualId, keyCursor(keyboard));
    if (model_.exchangeMouseKey(heldWord_) != heldWord_) refreshKeyboards();
}

void MainFrame::releaseHeldKey() {
    // Key-up, loss of focus and deactivation of the window may each call this for one press; after
    // the first, the others end here.
    if (heldBy_ == 0) return;
    heldBy_ = 0;
    // Only the key this hand holds: the mouse may have taken the key over meanwhile.
    if (model_.mouseKey() == heldWord_ && model_.exchangeMouseKey(kNoMouseKey) != kNoMouseKey) refreshKeyboards();
    heldWord_ = kNoMouseKey;
}

namespace {
bool holdsKey(int code) { return code == WXK_SPACE || code == WXK_RETURN || code == WXK_NUMPAD_ENTER; }
}  // namespace

// True means the key was used by the keyboard, also when a repeat changed nothing; false leaves it
// to the caller, as for a key that neither plays nor moves the cursor.
bool MainFrame::keyboardKeyDown(std::size_t keyboard, const wxKeyEvent& event) {
    if (keyboard >= layout_.keyboards.size()) return false;
    const KeyboardInfo& k = layout_.keyboards[keyboard];
    const int code = event.GetKeyCode();
    if (holdsKey(code)) {
        // The key repeats while held: the first press plays, the rest change nothing.
        if (heldBy_ == 0) {
            heldBy_ = code;
            holdCursorKey(keyboard);
        }
        return true;
    }
    const std::optional<std::int32_t> to = keyCursorAfter(k, keyCursor(keyboard), code);
    if (!to) return false;
    // Stored before the key is held again, because `holdCursorKey` reads the cursor from here.
    keyCursors_[k.manualId] = *to;
    // A held key follows the cursor, as it follows the mouse dragged along the keys.
    if (heldBy_ != 0) holdCursorKey(keyboard);
    // The cursor's frame has moved even when no key is held, so this repaint does not depend on a
    // change of the key word.
    refreshKeyboards();
    return true;
}

bool MainFrame::keyboardKeyUp(const wxKeyEvent& event) {
    const int code = event.GetKeyCode();
    if (!holdsKey(code)) return false;
    // The release must match the key that began the hold: with Space held, pressing and releasing
    // Enter leaves the note held.
    if (code == heldBy_) releaseHeldKey();
    return true;
}

// Takes a slider's value into the model, its label and the sound, in that order, as `applyMixer`
// takes no value here and the model must have it first. Saving is left to the caller, so a drag
// does not write the store at each step.
void MainFrame::updateMixerSlider(int slider, bool save) {
    if (slider < 0 || slider >= kMixerSliders) return;
    const auto s = static_cast<std::size_t>(slider);
    const int value = sliders_[s] != nullptr ? sliders_[s]->GetValue() : model_.mixerValues()[s];
    model_.mixerValues()[s] = value;
    if (mixerLabels_[s] != nullptr) mixerLabels_[s]->SetLabel(mixerLabel(slider, value));
    model_.applyMixer();
    if (save) model_.saveMixer();
}

// Expects a slider number from 0 to below `kMixerSliders`.
std::string MainFrame::mixerValueLabel(int slider) const {
    return mixerLabels_[static_cast<std::size_t>(slider)]->GetLabel().utf8_string();
}

// Brings the window up to date with the model. Buttons are redrawn on a change, while the
// keyboards are refreshed each time. Closing comes last, so that nothing here follows `Destroy`.
void MainFrame::tick() {
    const std::uint64_t mask = model_.activeTremulantMask();
    if (mask != seenTremulantMask_) {
        seenTremulantMask_ = mask;
        refreshTremulantButtons();
    }
    program::RegisterTables& tables = model_.tables();
    // Bounded by the capacity too, so that the index stays inside the tables whatever the count
    // says.
    const std::size_t count = std::min<std::size_t>(tables.capacity(), tables.registerCount.load());
    // 255 is neither off (0) nor on (1), so a new entry differs from the first state read and its
    // button is redrawn once.
    if (drawnStates_.size() < count) drawnStates_.resize(count, 255);
    for (std::size_t i = 0; i < count; ++i) {
        ToggleButton* button = i < registers_.size() ? registers_[i] : nullptr;
        if (button == nullptr) {
            // Back to the neutral value, so a button made later is redrawn at the first tick that
            // finds it.
            drawnStates_[i] = 255;
            continue;
        }
        const std::uint8_t on = model_.registerOn(i) ? 1 : 0;
        if (on != drawnStates_[i]) {
            drawnStates_[i] = on;
            button->Refresh(false);
        }
    }
    model_.timerDuties();
    if (voicingWindow_) voicingWindow_->designerLiveTick();
    showAidButtons();
    // Keys held by the engine change without an event in this window, so the keyboards are
    // repainted at every tick.
    refreshKeyboards();

    // A startup failure goes before the figures. With neither, the value stays empty and the
    // status line keeps its text, such as the last posted one.
    std::optional<std::string> shown;
    if (const auto failure = model_.startupFailure()) {
        shown = startupFailureText(*failure);
    } else if (const auto figures = model_.statusFigures()) {
        shown = windows::statusText(*figures);
    }
    if (shown) showStatusLine(*shown);
    // A box runs its own loop inside the event that opened it, which would return into windows
    // already gone: the run's end ends every open box first and closes once they have returned.
    if (model_.runEnded() && !closing_ && !prompter_.dismissOpen()) {
        // A frame is not deleted at once by `Destroy`, so another tick may still come; the flag
        // keeps it from closing a second time.
        closing_ = true;
        Destroy();
    }
}

void MainFrame::paintCanvas(wxDC& dc) {
    const wxSize size = canvas_->GetClientSize();
    dc.SetBackground(wxBrush(wxSystemSettings::GetColour(wxSYS_COLOUR_BTNFACE)));
    // The canvas's background style leaves the erasing to this code, so the whole surface is
    // filled before anything is drawn.
    dc.Clear();
    dc.SetBackgroundMode(wxBRUSHSTYLE_TRANSPARENT);
    dc.SetFont(canvas_->GetFont());
    // A margin of 24 pixels on both sides: a layout width of 1184 puts the separators from 24 to
    // 1160.
    const int right = layout_.width - 24;
    dc.SetTextForeground(kHeadingText);
    dc.DrawLabel(gui::windowText(kTopHeading), wxRect(24, layout_.topHeading.top, right - 24, layout_.topHeading.height()),
                 wxALIGN_LEFT | wxALIGN_CENTRE_VERTICAL);
    dc.SetPen(wxPen(kSeparator));
    for (const int y : {layout_.panelTop - 9, layout_.panelBottom + 3, layout_.keyboardTop - 1})
        dc.DrawLine(24, y, right, y);
    dc.DrawLabel(gui::windowText(kPanelHeading), toWx(layout_.panelHeading), wxALIGN_LEFT | wxALIGN_CENTRE_VERTICAL);
    {
        // A heading scrolled partly out of the panel must not run into the areas above and below.
        // The block ends the clipping before the keyboards are drawn.
        wxDCClipper clip(dc, wxRect(0, layout_.panelTop, size.GetWidth(), layout_.panelBottom - layout_.panelTop));
        dc.SetTextForeground(kGroupHeading);
        for (const PanelHeading& heading : layout_.headings) {
            // Headings move with the buttons: with the panel at 200, an offset of 300 and a scroll
            // of 120, the heading is drawn at 380.
            const int y = layout_.panelTop + heading.offset - scroll_;
            if (y < layout_.panelTop - layout_.groupHeadingHeight - 3 || y >= layout_.panelBottom) continue;
            dc.DrawLabel(text(heading.text), wxRect(24, y, layout_.width - 54, layout_.groupHeadingHeight),
                         wxALIGN_LEFT | wxALIGN_CENTRE_VERTICAL);
        }
    }

    // Built once for this paint, so the keyboards drawn below show one state of the held keys.
    const std::map<std::int32_t, HeldKeys> held = heldKeys();
    for (std::size_t k = 0; k < layout_.keyboards.size(); ++k) {
        const KeyboardInfo& keyboard = layout_.keyboards[k];
        dc.SetTextForeground(kHeadingText);
        dc.DrawLabel(text(keyboardLabel(keyboard)),
                     wxRect(24, keyboard.rect.top - layout_.keyboardLabelHeight - 1, keyboard.rect.width(),
                            layout_.keyboardLabelHeight),
                     wxALIGN_LEFT | wxALIGN_CENTRE_VERTICAL);
        const auto keys = held.find(keyboard.manualId);
        const PaintedArea* area = keyboardArea(k);
        paintKeyboard(dc, k, keys != held.end() ? &keys->second : nullptr, area != nullptr && area->HasFocus());
    }
}

// Collects the sources of held keys for one paint. The callbacks read the model through `this`,
// and the map is built before the function returns.
std::map<std::int32_t, HeldKeys> MainFrame::heldKeys() {
    HeldKeyInputs held;
    held.organ = model_.organ();
    held.mouseKey = model_.mouseKey();
    held.keyDown = [this](std::int32_t manualId, std::int32_t note) { return model_.keyDown(manualId, note); };
    held.registerOn = [this](std::size_t i) { return model_.registerOn(i); };
    held.capacity = model_.tables().capacity();
    return buildHeldKeyMap(held);
}

// Paints nothing when `held` is null, as happens for a manual that the organ does not have. The
// area's own paint and the canvas's paint both come here, so font, pen and text background are set
// anew.
void MainFrame::paintKeyboard(wxDC& dc, std::size_t k, const HeldKeys* held, bool focused) const {
    if (held == nullptr || k >= layout_.keyboards.size()) return;
    const KeyboardInfo& keyboard = layout_.keyboards[k];
    dc.SetFont(canvas_->GetFont());
    dc.SetBackgroundMode(wxBRUSHSTYLE_TRANSPARENT);
    dc.SetPen(*wxBLACK_PEN);
    const std::vector<KeyShape> keys = keyboardKeys(keyboard);
    for (const KeyShape& key : keys) {
        // The array starts at note 36 and ends at 96, so a keyboard's range must lie within these
        // notes.
        const bool down = (*held)[static_cast<std::size_t>(key.note - kLowestKey)];
        dc.SetBrush(wxBrush(key.black ? (down ? kBlackKeyHeld : kBlackKey) : (down ? kWhiteKeyHeld : kWhiteKey)));
        dc.DrawRectangle(toWx(key.rect));
        const std::string label = key.black ? std::string() : octaveLabel(key.note);
        if (!label.empty()) {
            dc.SetTextForeground(kOctaveText);
            const int labelHeight = std::max(14, metrics_.lineHeight);
            dc.DrawLabel(label, wxRect(key.rect.left, key.rect.bottom - labelHeight - 2, key.rect.width(), labelHeight),
                         wxALIGN_CENTRE);
        }
    }
    if (!focused) return;
    // The key cursor: a frame inside the key it is on (on a white key, inside the part no black key
    // covers).
    const std::int32_t note = keyCursor(k);
    for (const KeyShape& key : keys) {
        if (key.note != note) continue;
        // A copy, because on a white key the top is moved below the black keys that overlap it.
        WindowRect r = key.rect;
        if (!key.black)
            for (const KeyShape& other : keys)
                if (other.black && other.rect.overlaps(r)) r.top = std::max(r.top, other.rect.bottom);
        dc.SetPen(wxPen(kKeyCursor, kKeyCursorPen));
        dc.SetBrush(*wxTRANSPARENT_BRUSH);
        // The frame is drawn 3 / 2 + 1 = 2 pixels inside the key, so a pen 3 pixels wide does not
        // spill over its edge.
        dc.DrawRectangle(toWx(r).Deflate(kKeyCursorPen / 2 + 1));
    }
}

void MainFrame::onCommand(wxCommandEvent& event) {
    switch (event.GetId()) {
        case kSetterButtonId:
            openSetter();
            return;
        case kCrescendoButtonId:
            openCrescendoWindow(crescendoWindow_, this, model_.crescendoSession(), prompter_);
            return;
        case kCombinationsButtonId:
            openCombinationsWindow(combinationsWindow_, this, model_.combinationsSession(), prompter_);
            return;
        case kVoicingButtonId:
            // Voicing needs both the settings and the organ, and the organ may still be missing
            // while the settings are there; tuning needs just the settings.
            if (settings::OrganSettings* settings = model_.organSettings(); settings != nullptr && model_.organ())
                openVoicingWindow(voicingWindow_, this, *model_.organ(), *settings, prompter_, model_.perspectiveNames());
            return;
        case kTuningButtonId:
            if (settings::OrganSettings* settings = model_.organSettings())
                openTuningWindow(tuningWindow_, this, *settings, prompter_);
            return;
        default:
            event.Skip();
    }
}

// Called from every tick, so visibility is touched just when it differs from the model's state.
void MainFrame::showAidButtons() {
    // The crescendo button for an organ that defines one; the combinations button while they are
    // loaded.
    const bool crescendo = model_.crescendoDefined();
    if (commands_[1]->IsShown() != crescendo) commands_[1]->Show(crescendo);
    // There may be no session, which counts as not active.
    const CombinationsSession* combinations = model_.combinationsSession();
    const bool active = combinations != nullptr && combinations->active();
    if (commands_[2]->IsShown() != active) {
        commands_[2]->Show(active);
        commands_[2]->Enable(active);
    }
}

void MainFrame::openSetter() {
    SetterSession* session = model_.setterSession();
    // While loading goes on the person is told so; otherwise the text says that the setter is not
    // loaded. Past this test the session can be used without a null check.
    if (session == nullptr || !session->setter().loaded()) {
        prompter_.inform(kSetterCaption, model_.loadingLogic() ? kSetterLoadingText : kSetterNotLoadedText);
        return;
    }
    // Made once; closing it only hides it, and it goes with this window.
    if (!setter_) setter_ = new SetterFrame(this, *session, setterManuals(model_.organ()));
    setter_->Show();
    // Brings the window to the front when it was already open behind another one.
    setter_->Raise();
}

// Returns true if the window may close. The questions come one after another, and the first
// refusal ends them, so later ones are not asked; answers already carried out, such as a save,
// stay in effect.
bool MainFrame::confirmClose() {
    // Voicing, combinations, crescendo, then the setter: each may cancel the close.
    if (settings::OrganSettings* settings = model_.organSettings())
        if (!confirmSaveUserVoicing(*settings, prompter_)) return false;
    if (!model_.confirmCombinationsDiscard() || !model_.confirmCrescendoDiscard()) return false;
    const SetterCloseState setter = model_.setterState();
    if (setter.loaded) {
        // Waiting setter commands stop the close without a question; the person can close again
        // later.
        if (setter.commandsQueued) {
            prompter_.inform(kSetterCaption, kSetterBusyAtCloseText);
            return false;
        }
        if (setter.unsaved) {
            const Answer answer = prompter_.askYesNoCancel(
                kSetterUnsavedAtCloseCaption, kSetterUnsavedAtCloseText);
            if (answer == Answer::Cancel) return false;
            // A save that fails, or no way to save, keeps the window open, so the unsaved changes
            // are not lost after a Yes.
            if (answer == Answer::Yes && (!setter.save || !setter.save())) return false;
            if (answer == Answer::No && setter.discard) setter.discard();
        }
    }
    return true;
}

void MainFrame::onClose(wxCloseEvent& event) {
    // A close that cannot be refused skips the questions, since a Cancel could not be honoured.
    if (event.CanVeto() && !confirmClose()) {
        event.Veto();
        return;
    }
    // Asked to end, as by a signal: no output of the run's end waits for a reader that stopped.
    platform::markProgramEnding();
    // A slider drag changes the sound without saving, so the last values are stored here.
    model_.saveMixer();
    // The flag and the stopped timer keep `tick` from calling `Destroy` again before the frame is
    // gone.
    closing_ = true;
    timer_.Stop();
    Destroy();
}

ToggleButton* MainFrame::registerButton(std::size_t index) const {
    return index < registers_.size() ? registers_[index] : nullptr;
}

ToggleButton* MainFrame::tremulantButton(std::size_t index) const {
    return index < kTremulantButtons ? tremulants_[index] : nullptr;
}

// Counts the buttons that exist; the vector's size would include the gaps left by indexes that
// have not arrived.
std::size_t MainFrame::registerButtonCount() const {
    return static_cast<std::size_t>(std::count_if(registers_.begin(), registers_.end(), [](auto* b) { return b != nullptr; }));
}

// The whole text with its notice, without the line breaks that wrapping adds to the label.
std::string MainFrame::statusText() const { return text(statusShown_).utf8_string(); }

wxWindow& MainFrame::canvas() const { return *canvas_; }

}  // namespace sonnarius::windows
