#pragma once
#include <wx/frame.h>
#include <wx/timer.h>
#include <wx/weakref.h>

#include <array>
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "gui/top_level.h"
#include "player/windows/combinations_window.h"
#include "player/windows/crescendo_window.h"
#include "player/windows/focus_order.h"
#include "player/windows/keyboard_layout.h"
#include "player/windows/main_layout.h"
#include "player/windows/main_window_model.h"
#include "player/windows/painted_area.h"
#include "player/windows/setter_frame.h"
#include "player/windows/tuning_window.h"
#include "player/windows/voicing_window.h"
#include "player/windows/window_fit.h"

class wxDC;
class wxPanel;
class wxScrollBar;
class wxSlider;
class wxStaticText;
class wxButton;

// The player's main window: the register panel (one toggle button per stop and coupler, grouped
// by division, scrolling), the status line, the tremulant buttons, the perspective mixer, the
// on-screen keyboards (each a control the keyboard reaches: the arrows move its key cursor, Space
// or Return held plays that key) and the command buttons. A 60 ms timer keeps it in step with the engine and
// runs the engine-side duties. Everything here runs on the main thread; the audio worker reaches it
// only through the posting sink (frame_window_sink.h).
namespace sonnarius::windows {

inline constexpr int kSetterButtonId = 6150;
inline constexpr int kCrescendoButtonId = 8700;
inline constexpr int kCombinationsButtonId = 8910;
inline constexpr int kVoicingButtonId = 9030;
inline constexpr int kTuningButtonId = 9060;
inline constexpr int kFirstTremulantId = 4401;
inline constexpr int kFirstMixerSliderId = 4200;
inline constexpr int kFirstRegisterId = 4500;
inline constexpr std::size_t kTremulantButtons = 64;
inline constexpr int kTimerMs = 60;
inline constexpr const char* kVersionText = "Sonnarius v1.55 Vivatrax1";

// "<version> – Orgelspieltisch" while starting; "<version> | Cache <MiB> MiB | <MIDI text>" once the
// MIDI input is open.
std::string startTitle();
std::string runTitle(std::uint32_t cacheMiB, const std::string& midiText);

class ToggleButton;

class MainFrame final : public gui::TopLevel<wxFrame> {
public:
    MainFrame(MainWindowModel& model, WindowPrompter& prompter);
    ~MainFrame() override;

    // From the audio worker (posted): a status text, and the button of a register whose name is
    // written. A second button for one index, or an index past the tables, is ignored.
    void showPostedStatus(const std::string& text);
    void addRegisterButton(std::size_t index);
    // What the lower layers reported for the status line (base::userReporter): shown, in the
    // window's words, on a line of its own below the line's own text until the next one comes.
    void showNotice(const std::string& text);
    // The run's title once the MIDI input is open: the start-up cache's size and what the input
    // takes (its title text, MidiInput::titleText), and again as sources join and leave (posted).
    void showRunTitle(std::uint32_t cacheMiB, const std::string& midiText);
    void showMidiTitle(const std::string& midiText);

    // The 60 ms timer's work (also run by tests, in place of waiting for the timer).
    void tick();
    // Lays everything out again for the current size, organ and counts.
    void relayout();

    // The register panel's scroll position, clamped; repositions the buttons.
    void setPanelScroll(std::int32_t position);
    std::int32_t panelScroll() const { return scroll_; }

    // Paints the headings, separators and keyboards (the canvas's paint, or a memory bitmap).
    void paintCanvas(wxDC& dc);
    // The on-screen keyboard `keyboard` of the layout as a control: it takes the focus and shows
    // its key cursor while it has it (null past the keyboards).
    PaintedArea* keyboardArea(std::size_t keyboard) const;
    // The note its key cursor is on.
    std::int32_t keyCursor(std::size_t keyboard) const;

    // What tests look at.
    ToggleButton* registerButton(std::size_t index) const;
    ToggleButton* tremulantButton(std::size_t index) const;
    std::size_t registerButtonCount() const;
    // The status text as the window shows it, before its lines are broken at the box's width.
    std::string statusText() const;
    const MainLayout& layout() const { return layout_; }
    wxWindow& canvas() const;
    // What holds the canvas: it scrolls where the window is shorter than the layout's least height.
    ScrollingContent& viewport() const { return *viewport_; }
    wxSlider* mixerSlider(int slider) const { return sliders_[static_cast<std::size_t>(slider)]; }
    // The setter window once the setter button made it (it lives as long as this window).
    SetterFrame* setterFrame() const { return setter_.get(); }
    std::string mixerValueLabel(int slider) const;
    TuningWindow* tuningWindow() const { return tuningWindow_.get(); }
    VoicingWindow* voicingWindow() const { return voicingWindow_.get(); }
    // The crescendo and combinations windows once their buttons made them.
    CrescendoWindow* crescendoWindow() const { return crescendoWindow_.get(); }
    CombinationsWindow* combinationsWindow() const { return combinationsWindow_.get(); }
    // The crescendo and combinations buttons (shown and enabled as the run's aids say).
    wxButton* commandButton(std::size_t index) const { return commands_[index]; }
    // Tab and Shift+Tab: every control the keyboard reaches, in reading order.
    FocusOrder& focusOrder() { return *focus_; }
    std::vector<wxWindow*> focusControls() const;

private:
    void createFixedControls();
    // The layout's input at a canvas size (the register panel's scroll bar taken off the width).
    MainLayoutInput layoutInput(wxSize canvas) const;
    void onCommand(wxCommandEvent& event);
    void onClose(wxCloseEvent& event);
    bool confirmClose();
    void openSetter();
    void showAidButtons();
    void toggleRegister(std::size_t index);
    void pressTremulant(std::size_t index);
    void refreshTremulantButtons();
    void positionRegisterButtons();
    void updateScrollBar();
    void pressMouseKey(std::int32_t manual, std::int32_t note);
    void releaseMouseKey();
    void refreshKeyboards();
    // The on-screen keyboards as controls: one area per keyboard of the layout, at its place.
    void placeKeyboardAreas();
    void paintKeyboard(wxDC& dc, std::size_t keyboard, const HeldKeys* held, bool focused) const;
    std::map<std::int32_t, HeldKeys> heldKeys();
    bool keyboardKeyDown(std::size_t keyboard, const wxKeyEvent& event);
    bool keyboardKeyUp(const wxKeyEvent& event);
    // The key Space or Return holds goes (the key let go, the focus or the window's activation lost).
    void releaseHeldKey();
    void holdCursorKey(std::size_t keyboard);
    void updateMixerSlider(int slider, bool save);
    void onMouse(wxMouseEvent& event);
    void onScroll(wxScrollEvent& event);
    bool revealForFocus(wxWindow& control);
    // The status line's own text (a posted text, the figures, a failed start), with the notice.
    void showStatusLine(const std::string& own);

    MainWindowModel& model_;
    WindowPrompter& prompter_;
    ScrollingContent* viewport_ = nullptr;
    wxPanel* canvas_ = nullptr;
    wxScrollBar* scrollBar_ = nullptr;
    wxStaticText* status_ = nullptr;
    std::array<wxButton*, kCommandButtons> commands_{};
    std::array<ToggleButton*, kTremulantButtons> tremulants_{};
    std::vector<std::string> tremulantNames_;
    std::uint64_t seenTremulantMask_ = 0;
    std::vector<ToggleButton*> registers_;     // per register index, null until posted
    std::vector<std::uint8_t> drawnStates_;    // 255: unknown
    wxStaticText* mixerHeading_ = nullptr;
    std::array<wxStaticText*, kMixerRows> mixerNames_{};
    std::array<wxStaticText*, 6> mixerCaptions_{};
    std::array<wxSlider*, 6> sliders_{};
    std::array<wxStaticText*, 6> mixerLabels_{};
    std::size_t perspectives_ = 0;
    MainLayout layout_;
    TextMetrics metrics_;  // the canvas's font, measured once
    std::int32_t statusLines_ = 0;  // the status text's lines the layout made room for
    std::int32_t scroll_ = 0;
    std::string postedStatus_;
    std::string ownStatus_ = kLoadingStatus;  // the status line without its notice
    std::string notice_;                      // the last notice, in the window's words
    std::uint32_t titleCacheMiB_ = 0;         // the start-up cache's size the title says
    std::string statusShown_ = kLoadingStatus;  // the status text with its notice, before its lines are broken
    wxTimer timer_;
    std::unique_ptr<FocusOrder> focus_;
    std::vector<PaintedArea*> keyboardAreas_;          // per keyboard of the layout
    std::map<std::int32_t, std::int32_t> keyCursors_;  // the key cursor's note per manual id
    int heldBy_ = 0;                                   // Space or Return while it holds a key
    std::int32_t heldWord_ = -1;                       // the key it holds (a mouse key word)
    bool closing_ = false;
    wxWeakRef<TuningWindow> tuningWindow_;
    wxWeakRef<SetterFrame> setter_;
    wxWeakRef<VoicingWindow> voicingWindow_;
    wxWeakRef<CrescendoWindow> crescendoWindow_;
    wxWeakRef<CombinationsWindow> combinationsWindow_;
};

}  // namespace sonnarius::windows
