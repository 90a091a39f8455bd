/*
 * Chooses a window rectangle by plain arithmetic on its arguments, keeping nothing between calls.
 * A saved position is first tried on one work area; if it fails there, only its size goes on to
 * the centring step. Both paths shrink the size before using it, so reachability is judged on the
 * size that would open.
 */
#include "launcher/app/window_placement.h"

#include <algorithm>

namespace sonnarius::app {
namespace {

// Widened before multiplying so large sizes do not overflow int; a negative side counts as 0.
long long areaOf(const Rect& r) { return static_cast<long long>(std::max(r.width, 0)) * std::max(r.height, 0); }

Rect intersection(const Rect& a, const Rect& b) {
    const int left = std::max(a.x, b.x), top = std::max(a.y, b.y);
    const int right = std::min(a.x + a.width, b.x + b.width), bottom = std::min(a.y + a.height, b.y + b.height);
    return right > left && bottom > top ? Rect{left, top, right - left, bottom - top} : Rect{};
}

bool contains(const Rect& outer, const Rect& inner) {
    return inner.x >= outer.x && inner.y >= outer.y && inner.x + inner.width <= outer.x + outer.width &&
           inner.y + inner.height <= outer.y + outer.height;
}

Rect heldTo(const Rect& area, Rect r) {
    r.width = std::min(r.width, area.width);
    r.height = std::min(r.height, area.height);
    return r;
}

}  // namespace

Rect openingPlacement(const std::vector<Rect>& workAreas, const std::optional<Rect>& saved, Rect wanted,
                      int titleBar) {
    if (workAreas.empty()) return saved ? *saved : Rect{0, 0, wanted.width, wanted.height};
    if (saved && saved->width > 0 && saved->height > 0) {
        // The work area the saved window overlaps most.
        const Rect* best = nullptr;
        // Starting at 0 with a strict comparison leaves out areas without overlap, and on a tie
        // the earlier area stays.
        long long bestShare = 0;
        for (const Rect& area : workAreas)
            if (const long long share = areaOf(intersection(area, *saved)); share > bestShare) {
                best = &area;
                bestShare = share;
            }
        if (best != nullptr) {
            const Rect window = heldTo(*best, *saved);
            const Rect bar{window.x, window.y, window.width, std::min(titleBar, window.height)};
            // Its title bar and the window on the area, or at least three quarters of each.
            const auto largeShare = [&](const Rect& r) {
                // Whole-number form of three quarters: a 1000 wide window at x 1170 on a 1920 wide
                // area shows 750 columns and passes, at 1171 it fails.
                return contains(*best, r) || 4 * areaOf(intersection(*best, r)) >= 3 * areaOf(r);
            };
            const bool reachable = bar.y >= best->y && largeShare(bar) && largeShare(window);
            if (reachable) return window;
        }
        wanted = Rect{0, 0, saved->width, saved->height};
    }
    const Rect& area = workAreas.front();
    const Rect window = heldTo(area, wanted);
    // A 760 wide window on a 1920 wide area starting at 0 opens at x 580.
    return Rect{area.x + (area.width - window.width) / 2, area.y + (area.height - window.height) / 2, window.width,
                window.height};
}

Rect leastWindowSize(const Rect& workArea, Rect least) {
    // The outer maximum keeps each side at least 1 even for an empty work area.
    return Rect{0, 0, std::max(std::min(least.width, workArea.width), 1),
                std::max(std::min(least.height, workArea.height), 1)};
}

}  // namespace sonnarius::app
