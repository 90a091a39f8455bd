#pragma once
#include <optional>
#include <vector>

#include "launcher/app/page_layout.h"

// Where the launcher's window opens and how small it may become: pure functions of the displays'
// work areas (each display less its panels and docks), so they are tested without a display.
// Rectangles are the window's outer ones, in the display's coordinates. Any thread.
namespace sonnarius::app {

// The rectangle the window opens at. A saved placement is restored only where a person can reach
// the window: on the work area it overlaps most, its title bar (the top `titleBar` pixels across
// its width, not above the area) and the window lie inside, or at least three quarters of each.
// Anything
// else (a placement from a wider screen or a display that is gone, nothing saved) opens at the
// saved size, or `wanted` without one, centred on the first work area. The size is always held to
// the work area it opens on. With no work area at all, the saved rectangle or `wanted` at 0, 0.
Rect openingPlacement(const std::vector<Rect>& workAreas, const std::optional<Rect>& saved, Rect wanted,
                      int titleBar);

// The least size the window allows (outer): the design's least (`least`), held to the work area,
// so that a small screen (800 × 600, or 683 × 384 at scale 2) never holds the window larger.
Rect leastWindowSize(const Rect& workArea, Rect least);

}  // namespace sonnarius::app
