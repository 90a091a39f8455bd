/*
 * Lays out controls and scrolled views by plain arithmetic on rectangles and text measurements,
 * keeping no state between calls. A control list, such as one from buttonRow, can go through
 * fitToTexts, which asks neededSize for every control's size, then settles positions across before
 * positions down; controlsExtent measures the result. For content larger than its window,
 * viewportPlaces decides the bars and sizes, and viewOriginShowing picks the scroll position along
 * one axis.
 */
#include "player/windows/window_control.h"

#include <algorithm>
#include <string_view>

namespace sonnarius::windows {

std::vector<WindowControl> buttonRow(std::span<const GivenButton> buttons, std::int32_t x, std::int32_t y,
                                     std::int32_t height, std::int32_t gap, const TextMetrics& metrics) {
    std::vector<WindowControl> row;
    for (const GivenButton& b : buttons) {
        const std::int32_t width = std::max(b.width, metrics.buttonWidth(b.label));
        row.push_back({WindowControl::Kind::Button, b.id, b.label, WindowRect::at(x, y, width, height)});
        // Advances by the width used, not the given one: with a gap of 8, a button given 80 whose
        // label needs 95 puts the next one 103 further on.
        x += width + gap;
    }
    return row;
}

ViewportPlaces viewportPlaces(WindowSize view, std::int32_t bar, const std::function<WindowSize(std::int32_t)>& least) {
    ViewportPlaces out;
    out.visible = view;
    WindowSize need = least(view.width);
    // A bar that shows narrows the view, which may ask for the other bar too.
    for (int pass = 0; pass < 2; ++pass) {
        if (!out.vertical && need.height > out.visible.height) {
            out.vertical = true;
            out.visible.width -= bar;
            need = least(out.visible.width);
        }
        if (!out.horizontal && need.width > out.visible.width) {
            out.horizontal = true;
            // The need is not asked for again here, since it depends on the width alone.
            out.visible.height -= bar;
        }
    }
    out.visible = {std::max(out.visible.width, 1), std::max(out.visible.height, 1)};
    // Content is never smaller than the view, so a caller can clamp a scroll position between 0
    // and their difference.
    out.content = {std::max(out.visible.width, need.width), std::max(out.visible.height, need.height)};
    return out;
}

std::int32_t viewOriginShowing(std::int32_t origin, std::int32_t visible, std::int32_t start, std::int32_t end) {
    if (start >= origin && start < origin + visible) return origin;
    if (start < origin) return start;
    // The control starts past the view's end. With 100 visible, one at 250 to 280 gives 180, its
    // end at the view's end; one at 250 to 400 does not fit and gives 250, its start.
    return std::min(end - visible, start);
}

// The widest word of a text: a wrapped label cannot break inside it.
std::int32_t widestWord(const TextMetrics& metrics, std::string_view text) {
    std::int32_t widest = 0;
    while (!text.empty()) {
        const std::size_t end = text.find_first_of(" \n");
        widest = std::max(widest, metrics.width(text.substr(0, end)));
        // Needed to end the loop: npos + 1 wraps to 0, so the last word would never be removed.
        if (end == std::string_view::npos) break;
        text.remove_prefix(end + 1);
    }
    return widest;
}

namespace {

// The size the control needs for its text at least as large as it is.
WindowSize neededSize(const WindowControl& c, const TextMetrics& m) {
    using Kind = WindowControl::Kind;
    const std::int32_t line = std::max(m.lineHeight, 1);
    std::int32_t w = c.rect.width(), h = c.rect.height();
    switch (c.kind) {
        case Kind::Label:
            if (c.label.empty()) break;
            w = std::max(w, widestWord(m, c.label));
            // Uses the width already raised to the widest word, so the lines are counted at the
            // final width.
            h = std::max(h, wrappedLines(m, c.label, w) * line);
            break;
        case Kind::Button:
            w = std::max(w, m.buttonWidth(c.label));
            h = std::max(h, line + 10);
            break;
        case Kind::Toggle:
            w = std::max(w, m.width(c.label) + 16);
            h = std::max(h, line + 10);
            break;
        case Kind::CheckBox:
        case Kind::Radio:
            w = std::max(w, m.width(c.label) + 28);
            h = std::max(h, line + 4);
            break;
        case Kind::Position:
            w = std::max(w, m.width(c.label) + 4);
            h = std::max(h, line + 4);
            break;
        case Kind::Status:
            // A status line's label, where given, is the widest text it shows.
            if (!c.label.empty()) w = std::max(w, m.width(c.label) + 4);
            h = std::max(h, line + 4);
            break;
        case Kind::Choice:
            h = std::max({h, line + 14, m.choiceHeight});
            break;
        case Kind::Field:
            // A field's frame and padding around a line, as the toolkit draws it.
            h = std::max(h, line + 12);
            break;
        default:
            break;
    }
    return {w, h};
}

// Bottoms are exclusive, so controls at 0 to 20 and 20 to 40 share no band.
bool sameBand(const WindowRect& a, const WindowRect& b) { return a.top < b.bottom && b.top < a.bottom; }

}  // namespace

std::vector<WindowControl> fitToTexts(std::vector<WindowControl> controls, const TextMetrics& metrics) {
    // Bands and sort orders are read from this unmoved copy, because the rectangles in `controls`
    // change during both passes.
    const std::vector<WindowControl> given = controls;
    std::vector<WindowSize> need;
    for (const WindowControl& c : controls) need.push_back(neededSize(c, metrics));
    // Across: from the left, a widened control pushes what stands right of it in its band.
    std::vector<std::size_t> byLeft(controls.size());
    for (std::size_t i = 0; i < byLeft.size(); ++i) byLeft[i] = i;
    std::stable_sort(byLeft.begin(), byLeft.end(),
                     [&](std::size_t a, std::size_t b) { return given[a].rect.left < given[b].rect.left; });
    for (const std::size_t i : byLeft) {
        const std::int32_t grow = need[i].width - controls[i].rect.width();
        if (grow <= 0) continue;
        const WindowRect before = controls[i].rect;
        controls[i].rect.right += grow;
        // Compares current left edges with the old right edge, so earlier pushes add up. A control
        // at 0 to 80 that needs 100 moves its neighbour from 90 to 110.
        for (std::size_t j = 0; j < controls.size(); ++j)
            if (j != i && controls[j].rect.left >= before.right && sameBand(given[j].rect, given[i].rect)) {
                controls[j].rect.left += grow;
                controls[j].rect.right += grow;
            }
    }
    // Down: rows are the bands the given controls share; a row that needs more height moves every
    // row below it down.
    std::vector<std::size_t> byTop(controls.size());
    for (std::size_t i = 0; i < byTop.size(); ++i) byTop[i] = i;
    std::stable_sort(byTop.begin(), byTop.end(),
                     [&](std::size_t a, std::size_t b) { return given[a].rect.top < given[b].rect.top; });
    std::int32_t shift = 0;
    for (std::size_t k = 0; k < byTop.size();) {
        std::int32_t rowBottom = given[byTop[k]].rect.bottom, grownBottom = 0;
        std::size_t end = k;
        while (end < byTop.size() && given[byTop[end]].rect.top < rowBottom) {
            // The row's bottom extends with each control taken in, so 0 to 20, 10 to 40 and 30 to
            // 50 form one row though the first and last do not overlap.
            rowBottom = std::max(rowBottom, given[byTop[end]].rect.bottom);
            ++end;
        }
        for (std::size_t r = k; r < end; ++r) {
            WindowControl& c = controls[byTop[r]];
            c.rect.top += shift;
            c.rect.bottom = c.rect.top + need[byTop[r]].height;
            grownBottom = std::max(grownBottom, c.rect.bottom);
        }
        // The grown bottom already includes the earlier shift, so the difference is the total and
        // is not added to it. Growth beside a taller neighbour costs nothing: 20 grown to 30 next
        // to 40 leaves the shift as it was.
        shift = std::max(shift, grownBottom - rowBottom);
        k = end;
    }
    return controls;
}

WindowSize controlsExtent(const std::vector<WindowControl>& controls, std::int32_t margin) {
    // An empty list gives 0 × 0, without the margin.
    WindowSize size;
    for (const WindowControl& c : controls) {
        size.width = std::max(size.width, c.rect.right + margin);
        size.height = std::max(size.height, c.rect.bottom + margin);
    }
    return size;
}

}  // namespace sonnarius::windows
