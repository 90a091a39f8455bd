#pragma once
#include <cstdint>

namespace sonnarius::windows {

// A rectangle in window pixels; right and bottom lie just outside it.
struct WindowRect {
    std::int32_t left = 0, top = 0, right = 0, bottom = 0;

    std::int32_t width() const { return right - left; }
    std::int32_t height() const { return bottom - top; }
    bool contains(std::int32_t x, std::int32_t y) const { return x >= left && x < right && y >= top && y < bottom; }
    bool operator==(const WindowRect&) const = default;

    static constexpr WindowRect at(std::int32_t x, std::int32_t y, std::int32_t w, std::int32_t h) {
        return {x, y, x + w, y + h};
    }
};

}  // namespace sonnarius::windows
