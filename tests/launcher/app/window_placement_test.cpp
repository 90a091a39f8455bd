#include "launcher/app/window_placement.h"

#include <gtest/gtest.h>

namespace {

namespace app = sonnarius::app;
using app::Rect;

const Rect kWanted{0, 0, 760, 640};

// A saved placement is restored where the window can be reached, else the window opens centred on
// the first work area; never larger than the area it opens on.
TEST(WindowPlacement, ASavedPlacementIsRestoredOnlyWhereThePersonCanReachIt) {
    const Rect screen{0, 0, 770, 1000};  // a 770-pixel-wide screen, its work area the whole of it
    const struct {
        const char* what;
        Rect saved;
        Rect opens;
    } cases[] = {
        {"wholly on the work area", {10, 20, 700, 520}, {10, 20, 700, 520}},
        // Saved on a wider screen: 164 pixels of it on this one (it used to be restored there).
        {"from a wider screen", {606, 100, 760, 640}, {5, 180, 760, 640}},
        {"on a display that is gone", {40000, 40000, 700, 520}, {35, 240, 700, 520}},
        {"its title bar above the area", {10, -20, 700, 520}, {35, 240, 700, 520}},
        // Three quarters on the area, the title bar too: restored as it was.
        {"a large share on the area", {200, 100, 700, 520}, {200, 100, 700, 520}},
        {"taller than the area", {0, 0, 700, 1400}, {0, 0, 700, 1000}},
    };
    for (const auto& c : cases)
        EXPECT_EQ(app::openingPlacement({screen}, c.saved, kWanted, 30), c.opens) << c.what;
    // Nothing saved: the wanted size centred; on 800 × 600 held to it.
    EXPECT_EQ(app::openingPlacement({screen}, std::nullopt, kWanted, 30), (Rect{5, 180, 760, 640}));
    EXPECT_EQ(app::openingPlacement({{0, 0, 800, 600}}, std::nullopt, kWanted, 30), (Rect{20, 0, 760, 600}));
    // At scale 2 on 1366 × 768 the toolkit's screen is 683 × 384.
    EXPECT_EQ(app::openingPlacement({{0, 0, 683, 384}}, std::nullopt, kWanted, 30), (Rect{0, 0, 683, 384}));
}

TEST(WindowPlacement, TheWorkAreaMostOfTheWindowIsOnDecidesAndTheFirstCentres) {
    const std::vector<Rect> areas{{0, 0, 1920, 1050}, {1920, 0, 1280, 1000}};
    // On the second display, wholly: restored there.
    EXPECT_EQ(app::openingPlacement(areas, Rect{2000, 50, 760, 640}, kWanted, 30), (Rect{2000, 50, 760, 640}));
    // Across the two, its larger part on the first but a third of it beyond: centred on the first.
    EXPECT_EQ(app::openingPlacement(areas, Rect{1600, 50, 760, 640}, kWanted, 30), (Rect{580, 205, 760, 640}));
    // No display at all: as saved.
    EXPECT_EQ(app::openingPlacement({}, Rect{5, 5, 100, 100}, kWanted, 30), (Rect{5, 5, 100, 100}));
}

TEST(WindowPlacement, TheLeastSizeIsHeldToTheWorkArea) {
    EXPECT_EQ(app::leastWindowSize({0, 0, 1920, 1050}, {0, 0, 560, 440}), (Rect{0, 0, 560, 440}));
    EXPECT_EQ(app::leastWindowSize({0, 0, 683, 384}, {0, 0, 560, 440}), (Rect{0, 0, 560, 384}));
}

}  // namespace
