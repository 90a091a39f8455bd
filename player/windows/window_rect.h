#pragma once
#include <cstdint>

namespace sonnarius::windows {

// A rectangle in window pixels; right and bottom lie just outside it.
struct WindowRect {
    std::int32_t left = 0, top = 0, right = 0, bottom = 0;

    constexpr std::int32_t width() const { return right - left; }
    constexpr std::int32_t height() const { return bottom - top; }
    bool contains(std::int32_t x, std::int32_t y) const { return x >= left && x < right && y >= top && y < bottom; }
    bool operator==(const WindowRect&) const = default;

    static constexpr WindowRect at(std::int32_t x, std::int32_t y, std::int32_t w, std::int32_t h) {
        return {x, y, x + w, y + h};
    }
};

// A window of w × h centred in `area` (the screen's work area); a side that would start before the
// area's left or top edge starts at that edge.
constexpr WindowRect centredIn(const WindowRect& area, std::int32_t w, std::int32_t h) {
    const std::int32_t x = area.left + (area.width() - w) / 2;
    const std::int32_t y = area.top + (area.height() - h) / 2;
    return WindowRect::at(x < area.left ? area.left : x, y < area.top ? area.top : y, w, h);
}

}  // namespace sonnarius::windows
