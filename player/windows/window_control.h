#pragma once
#include <cstdint>
#include <functional>
#include <span>
#include <string>
#include <vector>

#include "player/windows/text_metrics.h"
#include "player/windows/window_rect.h"

// One control of a window as its layout function places it: what kind it is, its id, its text and
// its rectangle in the client area. The windows make their controls from these lists, and tests
// check the lists (nothing overlaps, every text fits) without a display. Any thread.
namespace sonnarius::windows {

struct WindowControl {
    enum class Kind {
        Label,     // static text, wrapped to its width
        Button,    // push button, its label on one line
        Toggle,    // owner-drawn button, its label drawn centred on one line
        CheckBox,  // a box and its label
        Radio,     // a round box and its label
        Slider,    // a track without text
        Field,     // a text field
        Choice,    // a drop-down list
        List,      // a list box
        Position,  // a display of a few digits
        Status,    // a status line whose text changes (cut with an ellipsis when long); its label, where
                   // given, is the widest text it shows, for the layout to make room for
        Area,      // an area the window paints itself (a grid)
    };
    Kind kind = Kind::Label;
    int id = 0;  // 0 for the texts
    std::string label;
    WindowRect rect;
};

// A push button with the width a window gives it.
struct GivenButton {
    int id;
    const char* label;
    std::int32_t width;
};
// Push buttons in a row from (x, y), `gap` apart, each as wide as given or as its label needs.
std::vector<WindowControl> buttonRow(std::span<const GivenButton> buttons, std::int32_t x, std::int32_t y,
                                     std::int32_t height, std::int32_t gap, const TextMetrics& metrics);

// A window's content in its client area `view`: where the content needs more than the view holds
// (its least size at the width it gets, `least`), it scrolls, its scroll bars `bar` pixels wide at
// the right and bottom edges taking from the view.
struct ViewportPlaces {
    WindowSize visible;  // the view less the bars shown
    WindowSize content;  // at least `visible`, and at least the content's least size
    bool vertical = false, horizontal = false;  // the bars shown
};
ViewportPlaces viewportPlaces(WindowSize view, std::int32_t bar, const std::function<WindowSize(std::int32_t)>& least);

// Where a view `visible` pixels long that starts at `origin` of its content starts once a control
// lying from `start` to `end` of the content takes the focus: where it is while the control's start
// is in view, else as little further as shows the control (its start where it does not fit). A
// control whose start shows is not scrolled to its end: a window narrower than its content opened
// with the focus on its slider scrolled the labels left of it out of view ("rescendowalze").
std::int32_t viewOriginShowing(std::int32_t origin, std::int32_t visible, std::int32_t start, std::int32_t end);

// The widest word of a text: a wrapped label cannot break inside it.
std::int32_t widestWord(const TextMetrics& metrics, std::string_view text);

// The controls of a window laid out for the font its given sizes were made for, fitted to the
// window's own font (`metrics`): a control whose text does not fit grows (a label taller as it
// wraps, or wider where a word is wider than it; a button, box or field to its text's width and
// line height), the controls right of a widened one in its row move right by as much, and the rows
// below a taller one move down by as much. Where every text fits, nothing moves.
std::vector<WindowControl> fitToTexts(std::vector<WindowControl> controls, const TextMetrics& metrics);

// The width the layouts leave for a scroll bar of their own at a window's right edge.
inline constexpr std::int32_t kScrollBarWidth = 17;

// The client size that holds every control with `margin` pixels to spare right of the rightmost
// and below the lowest.
WindowSize controlsExtent(const std::vector<WindowControl>& controls, std::int32_t margin);

}  // namespace sonnarius::windows
