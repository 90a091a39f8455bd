#pragma once
#include <algorithm>
#include <cstdint>

namespace sonnarius::windows {

// A rectangle in window pixels; right and bottom lie just outside it.
struct WindowRect {
    std::int32_t left = 0, top = 0, right = 0, bottom = 0;

    constexpr std::int32_t width() const { return right - left; }
    constexpr std::int32_t height() const { return bottom - top; }
    bool contains(std::int32_t x, std::int32_t y) const { return x >= left && x < right && y >= top && y < bottom; }
    // Whether `other` lies wholly inside this one.
    constexpr bool holds(const WindowRect& other) const {
        return other.left >= left && other.top >= top && other.right <= right && other.bottom <= bottom;
    }
    // Whether the two share at least one pixel.
    constexpr bool overlaps(const WindowRect& other) const {
        return left < other.right && other.left < right && top < other.bottom && other.top < bottom;
    }
    bool operator==(const WindowRect&) const = default;

    static constexpr WindowRect at(std::int32_t x, std::int32_t y, std::int32_t w, std::int32_t h) {
        return {x, y, x + w, y + h};
    }
};

struct WindowSize {
    std::int32_t width = 0, height = 0;
    bool operator==(const WindowSize&) const = default;
};

// A window of w × h centred in `area` (the screen's work area); a side that would start before the
// area's left or top edge starts at that edge.
constexpr WindowRect centredIn(const WindowRect& area, std::int32_t w, std::int32_t h) {
    const std::int32_t x = area.left + (area.width() - w) / 2;
    const std::int32_t y = area.top + (area.height() - h) / 2;
    return WindowRect::at(x < area.left ? area.left : x, y < area.top ? area.top : y, w, h);
}

// Where a window that wants the outer rectangle `wanted` (screen coordinates) goes in the work area
// `area`: a side longer than the area's is cut to it, then the window is moved, as little as it
// takes, to lie wholly inside. A window's given sizes were chosen for larger screens; on a smaller
// one it takes the screen and its content scrolls.
constexpr WindowRect keepInArea(const WindowRect& area, const WindowRect& wanted) {
    const std::int32_t w = std::min(wanted.width(), area.width());
    const std::int32_t h = std::min(wanted.height(), area.height());
    const std::int32_t x = std::clamp(wanted.left, area.left, area.right - w);
    const std::int32_t y = std::clamp(wanted.top, area.top, area.bottom - h);
    return WindowRect::at(x, y, w, h);
}

// Where a dialog opens that asks for the outer size `wanted` (a box as its text needs, the desktop's
// file dialog as it remembers itself): centred in the work area `area`, a side longer than the
// area's cut to it. Dialogs neither scroll nor hold a least size: this is all of their fit.
constexpr WindowRect dialogRect(const WindowRect& area, WindowSize wanted) {
    return keepInArea(area, centredIn(area, wanted.width, wanted.height));
}

// Where a window goes whose content needs `leastContent` (client size) and whose frame takes
// `frame` (outer size less client size): `wanted`, grown first to hold the content where it is
// smaller, kept in the area; when the content will still scroll up and down there, the window is
// wanted `scrollBar` pixels wider, so that it need not scroll sideways too.
constexpr WindowRect fitWindow(const WindowRect& area, WindowRect wanted, WindowSize leastContent, WindowSize frame,
                               std::int32_t scrollBar) {
    wanted.right = std::max(wanted.right, wanted.left + leastContent.width + frame.width);
    wanted.bottom = std::max(wanted.bottom, wanted.top + leastContent.height + frame.height);
    if (leastContent.height > area.height() - frame.height) wanted.right += scrollBar;
    return keepInArea(area, wanted);
}

// The least client size a person may size a window to: what its content needs without scrolling,
// cut to what the work area holds once the window's frame (`frame`: the outer size less the client
// size) is counted.
constexpr WindowSize leastClientSize(const WindowRect& area, WindowSize content, WindowSize frame) {
    return {std::max(1, std::min(content.width, area.width() - frame.width)),
            std::max(1, std::min(content.height, area.height() - frame.height))};
}

}  // namespace sonnarius::windows
