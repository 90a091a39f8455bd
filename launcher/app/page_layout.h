#pragma once
#include <array>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

// Where the wizard's controls go on each page: a pure function of the page, the client size, the
// display's DPI and the heights of the wrapped texts, so it is tested without a display. Sizes are
// design sizes at 96 DPI, scaled to the DPI. A page is a content area that scrolls (the title and
// the page's controls) above a fixed row of buttons, so that the buttons stay on the screen
// however small it is, and texts wrap at the width the content has. Any thread.
namespace sonnarius::app {

// Every child control of the window, in creation (and keyboard) order.
enum class Control : int {
    Title,
    Intro, NameLabel, NameField, NameNote, EmailLabel, EmailField, VoucherNote,
    DeviceLabel, DeviceChoice, AudioHint, LatencyLabel, LatencyField, BufferChoice, LatencyHint, DriveLabel,
    DriveChoice, DriveNote, SystemLabel, SystemSummary, SetupNotes,
    Headline, SecondLine, Progress, PercentLine, Notice,
    Status, Report, SubmitNote,
    Button200, Button201, Button202, Button203,
    Count
};
inline constexpr int kControlCount = static_cast<int>(Control::Count);

struct Rect {
    int x = 0, y = 0, width = 0, height = 0;
    bool operator==(const Rect&) const = default;
};

struct LayoutInput {
    std::int32_t page = 0;  // 0 welcome, 1 setup, 2 running, 3 result
    int clientWidth = 0;
    int clientHeight = 0;
    int dpi = 96;
    // The height of a control's text wrapped at a width (0 for an empty text).
    std::function<int(Control, int width)> textHeight;
    // The width of a button's caption.
    std::function<int(Control)> captionWidth;
    // The height an edit field or a choice needs to show its text unclipped (0: unknown); the
    // page gives it at least that, else the design height.
    std::function<int(Control)> naturalHeight;
    // The width of a vertical scroll bar: the content narrows by it where it scrolls (0: none).
    int scrollBarWidth = 0;
};

// The buttons and the result page's note about Submit stay in the fixed row at the bottom; every
// other control lies in the content area.
bool inFixedRow(Control c);

struct PageLayout {
    // The page's controls, the title and the page's buttons. A control of the content area is
    // placed in the content's coordinates (its top left corner is the viewport's while it is not
    // scrolled); a control of the fixed row in the client area's.
    std::array<Rect, kControlCount> rects{};
    std::array<bool, kControlCount> placed{};    // which of them this page places
    // Where the content area is shown in the client area: above the fixed row, as wide as the
    // client area (a scroll bar included).
    Rect viewport;
    // How high the content is, and whether it scrolls (it is higher than the viewport; its
    // controls are then narrower by the scroll bar).
    int contentHeight = 0;
    bool scrolls = false;
    // How much higher the client area must be for the content to show whole without scrolling.
    int missingHeight = 0;
    const Rect& operator[](Control c) const { return rects[static_cast<int>(c)]; }
    bool has(Control c) const { return placed[static_cast<int>(c)]; }
};

// MulDiv(size, dpi, 96): rounded to the nearest pixel.
int scaleToDpi(int size, int dpi);

// The buttons of a page from right to left (welcome: 203, 200; setup: 203, 200, 201; running: 200;
// result: 203, 202, 201, 200).
const std::vector<Control>& pageButtons(std::int32_t page);

PageLayout layoutPage(const LayoutInput& input);

// The page's placed controls in the order a person reads them, which the keyboard's Tab follows on
// every page: the content area's from the top, a row from the left, then the fixed row's likewise
// (its buttons, which the layout places from the right, left to right). The setup page took "Test
// starten" before "Zurück", which stands left of it: the order the controls were made in.
std::vector<Control> readingOrder(const PageLayout& layout);

// The report as the result page shows it within `columns` characters: each longer line is broken
// at the last blank that lets its part fit (or at the column itself where a word is longer), and
// its continuation lines are indented under the line's second column (its leading blanks and 9
// more: under what a test measures) or, for a line without leading blanks, not at all. Lines end
// with CR LF as the report's do. A number and its unit are joined by a non-breaking space
// (boundUnits), so that no line ends between them; otherwise a report that fits is returned
// unchanged. Characters are counted as code points (the report's font has one width for all).
std::string wrapReportLines(std::string_view report, std::size_t columns);

// The client size at which the setup page shows whole above the buttons, its notes the last: the
// client size itself where they fit, else as much higher as they need.
Rect setupClientSize(const LayoutInput& input);

// The client size at which the result page shows the whole report, given the size the report
// control needs for its text (borders and all): the client size itself where it already fits, else
// as much larger as the report needs.
Rect resultClientSize(const LayoutInput& input, int reportWidth, int reportHeight);

}  // namespace sonnarius::app
