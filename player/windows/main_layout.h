#pragma once
#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "player/organ/organ.h"
#include "player/windows/text_metrics.h"
#include "player/windows/window_rect.h"

// Where everything of the main window goes, as a pure function of the organ, the register and
// tremulant counts and the window's size: the top grid (stops without ranks, couplers, tremulant
// buttons), the status line, the command buttons, the register panel grouped by division, the
// perspective mixer and the on-screen keyboards. Any thread; the window calls it on every resize
// and after every new register button.
namespace sonnarius::windows {

inline constexpr std::int32_t kMinWindowWidth = 400;
inline constexpr std::int32_t kMinWindowHeight = 500;
inline constexpr std::int32_t kMaxContentWidth = 1140;
inline constexpr std::int32_t kButtonRow = 38;          // pitch of the button rows
inline constexpr std::int32_t kWheelNotchPixels = 72;   // one wheel notch scrolls this far
inline constexpr std::int32_t kScrollLinePixels = 32;
inline constexpr std::int32_t kKeyboardRow = 77;        // pitch of the keyboard rows
inline constexpr std::size_t kCommandButtons = 5;
inline constexpr std::size_t kStatusLines = 5;          // the status text's lines while playing
inline constexpr std::size_t kMixerRows = 3;
// The register panel never gets less than this in the default font: two divisions' headings with a
// row of buttons each (or a heading and three rows); MainLayout::leastPanelPage in the window's.
inline constexpr std::int32_t kLeastPanelPage = 24 + 2 * (24 + 33) + 36 + 5;
inline constexpr const char* kTopHeading = "Koppeln und Sonderfunktionen";
inline constexpr const char* kPanelHeading = "Register nach Werken (Mausrad zum Scrollen)";
inline constexpr const char* kOtherRegisters = "Andere Register";
inline constexpr const char* kLoadingStatus = "Orgel wird geladen …";
inline constexpr const char* kMixerHeading = "Perspektiven – Pegel und Laufzeit";
// The command buttons' labels in the order of commandButtons (setter, crescendo, combinations,
// voicing, tuning).
inline constexpr std::array<const char*, kCommandButtons> kCommandLabels = {
    "Kombinationen …", "Crescendo …", "Freie / feste Komb. …", "Voicing …", "Stimmung …"};
// The mixer's captions: a perspective's level and its delay.
inline constexpr const char* kLevelCaption = "Pegel";
inline constexpr const char* kDelayCaption = "Laufzeit";

struct RegisterGroup {
    std::string heading;                  // UTF-8
    std::vector<std::uint32_t> members;   // register indices, in stop order
};

struct PanelHeading {
    std::string text;
    std::int32_t offset = 0;  // from the top of the scrolling content
};

// One drawn manual, notes low..high within 36..96.
struct KeyboardInfo {
    std::int32_t manualId = 0;
    std::int32_t low = 36;
    std::int32_t high = 96;
    std::string name;
    WindowRect rect;
};

struct MixerRowPlace {
    WindowRect name, levelCaption, levelSlider, levelValue, delayCaption, delaySlider, delayValue;
};

struct MainLayoutInput {
    const organ::Organ* organ = nullptr;  // null: nothing loaded yet
    std::size_t registerCount = 0;        // entries of the register index (stops, then couplers)
    std::size_t capacity = 0;             // the register tables' capacity
    std::size_t tremulants = 0;           // tremulant buttons shown
    std::int32_t width = 0, height = 0;   // the client area
    // In the window's font: one line of the status text, the top heading's width, and the width the
    // widest command button's label needs as a push button.
    std::int32_t statusLineHeight = 17;
    std::int32_t topHeadingWidth = 200;
    std::int32_t commandButtonWidth = 174;
    // The window's font for everything else: rows grow to hold their texts where it is larger than
    // the given sizes assume (a desktop scaled 2:1 or a large font); the given sizes stay the least.
    TextMetrics metrics;
    // The widest caption of a register or tremulant button in the window's font: the top grid and
    // the panel take fewer columns where their buttons would cut it (0: the given columns).
    std::int32_t widestButtonLabel = 0;
    // The status text shown now: its lines as the box's width wraps them (never fewer than
    // kStatusLines) take the box's height.
    std::string statusText;
};

struct MainLayout {
    // At least 400 × 500, and at least as high as `leastHeight`: a shorter window scrolls as a whole.
    std::int32_t width = 0, height = 0;
    std::int32_t leastHeight = 0;  // what everything needs at this width, the panel kLeastPanelPage high
    std::int32_t content = 0;            // content width
    std::int32_t topColumns = 1, topColumnWidth = 0, topButtonWidth = 0;
    std::int32_t groupColumns = 2, groupColumnWidth = 0;

    std::vector<RegisterGroup> groups;
    std::vector<std::uint32_t> topRegisters;
    std::vector<PanelHeading> headings;
    // Per register index below min(count, capacity): top-grid rectangles in window coordinates,
    // grouped ones relative to the top of the scrolling content. Unplaced indices stay empty.
    std::vector<WindowRect> registerRects;
    std::vector<bool> inTopGrid;
    std::vector<WindowRect> tremulantRects;

    WindowRect status;  // tall enough for kStatusLines lines (at least 66)
    WindowRect panelHeading;  // the panel's heading, between the status text and the panel
    // The setter, crescendo, combinations, voicing and tuning buttons, in this order, 174 wide (or
    // as wide as the widest label needs): in one row right of the top heading, or, in a window too
    // narrow for that, wrapped into rows below it.
    std::array<WindowRect, kCommandButtons> commandButtons{};
    std::int32_t topGridTop = 34;  // the top grid's first row (below wrapped command buttons)
    std::int32_t statusTop = 0, panelTop = 0, panelBottom = 0, keyboardTop = 0, mixerTop = 0;
    std::int32_t contentHeight = 0;

    std::vector<KeyboardInfo> keyboards;  // highest manual id first
    std::int32_t keyboardLabelHeight = 18;  // a keyboard's name above its keys
    std::int32_t groupHeadingHeight = 22;   // a division's heading in the panel
    std::int32_t leastPanelPage = kLeastPanelPage;
    WindowRect topHeading;                  // "Koppeln und Sonderfunktionen"
    WindowRect mixerHeading;
    std::array<MixerRowPlace, kMixerRows> mixerRows{};

    // The visible height of the scrolling area, at least 1.
    std::int32_t panelPage() const;
    // The furthest the panel scrolls.
    std::int32_t maxScroll() const;
};

MainLayout layoutMainWindow(const MainLayoutInput& input);

// What separates the status line's fields ("Spitze: 0 | Gestohlen: 0").
inline constexpr std::string_view kStatusSeparator = " | ";
// The status text as its box `width` pixels wide shows it: its lines broken between fields only
// (breakBetweenFields), as the layout counts them.
std::string statusLinesAt(const TextMetrics& metrics, std::string_view text, std::int32_t width);

// The panel's scroll position clamped to 0 .. maxScroll().
std::int32_t clampPanelScroll(const MainLayout& layout, std::int32_t position);

// Where register `index`'s button shows at scroll position `scroll`; none when it is hidden
// (not placed, or a grouped button that would reach outside the scrolling area even partly).
std::optional<WindowRect> registerButtonPlace(const MainLayout& layout, std::size_t index, std::int32_t scroll);

// Whether a wheel turn at y scrolls the register panel: anywhere while the window shows all of its
// content, else over the panel and its heading (elsewhere it scrolls the window).
bool wheelScrollsPanel(const MainLayout& layout, std::int32_t y, bool windowScrolls);

// The scroll position after a wheel turn of `delta` (120 per notch; a smaller turn does nothing).
std::int32_t wheelScrollTarget(std::int32_t position, std::int32_t delta);

// What Tab reaches in the main window, in the order a reader meets it: the command buttons from
// left to right, the top grid (top registers, then tremulants) row by row, the grouped registers
// division by division, each perspective's level and delay sliders, then the on-screen keyboards
// from the top.
struct FocusStop {
    enum class Kind { Command, Register, Tremulant, Slider, Keyboard };
    Kind kind = Kind::Command;
    std::size_t index = 0;  // the command button (layout order), register index, tremulant, slider or keyboard
    bool operator==(const FocusStop&) const = default;
};
std::vector<FocusStop> mainFocusOrder(const MainLayout& layout, std::size_t perspectives);

// The scroll position nearest to `scroll` at which grouped register `index` shows whole (the
// position itself for a register that shows, is in the top grid or is not placed).
std::int32_t scrollToShowRegister(const MainLayout& layout, std::size_t index, std::int32_t scroll);

// The group heading of a division: its name, or its id when the name is empty.
std::string divisionHeading(const organ::OrganDivision& division);

}  // namespace sonnarius::windows
