#include <gtest/gtest.h>

#include <wx/defs.h>

#include "player/windows/grid_cursor.h"
#include "player/windows/keyboard_layout.h"

namespace sonnarius::windows {
namespace {

// A grid's cursor moves by a cell, stops at the edges, and what is shown follows it the least way;
// the page keys page the columns where they do not all show, else the rows.
TEST(GridCursor, TheKeysMoveTheCursorAndWhatIsShownFollowsIt) {
    // Thirty stages 24 at a time over four members all shown (the crescendo window as given).
    const GridExtent stages{4, 30, 12, 24};
    // Five value columns all shown over 61 pipes, 10 at a time (the voicing grid).
    const GridExtent pipes{61, 5, 10, 5};
    struct Case {
        const char* what;
        GridExtent extent;
        GridPlace from;
        GridMove move;
        GridPlace to;
    };
    using M = GridMove;
    for (const Case& c : std::vector<Case>{
             {"right", stages, {0, 0, 0, 0}, M::Right, {0, 1, 0, 0}},
             {"left at the edge", stages, {0, 0, 0, 0}, M::Left, {0, 0, 0, 0}},
             {"up at the edge", stages, {0, 3, 0, 0}, M::Up, {0, 3, 0, 0}},
             {"down at the last row", stages, {3, 3, 0, 0}, M::Down, {3, 3, 0, 0}},
             {"right past the shown columns", stages, {1, 23, 0, 0}, M::Right, {1, 24, 0, 1}},
             {"left before the shown columns", stages, {1, 6, 0, 6}, M::Left, {1, 5, 0, 5}},
             {"end", stages, {2, 4, 0, 0}, M::Last, {2, 29, 0, 6}},
             {"home", stages, {2, 29, 0, 6}, M::First, {2, 0, 0, 0}},
             {"page forward", stages, {0, 2, 0, 0}, M::PageForward, {0, 8, 0, 6}},
             {"page back", stages, {0, 29, 0, 6}, M::PageBack, {0, 23, 0, 0}},
             {"page forward on the last page", stages, {0, 10, 0, 6}, M::PageForward, {0, 29, 0, 6}},
             {"page back on the first page", stages, {0, 10, 0, 0}, M::PageBack, {0, 0, 0, 0}},
             {"down past the shown rows", pipes, {9, 2, 0, 0}, M::Down, {10, 2, 1, 0}},
             {"page down pages the rows", pipes, {3, 1, 0, 0}, M::PageForward, {13, 1, 10, 0}},
             {"page up on the first rows", pipes, {3, 1, 0, 0}, M::PageBack, {0, 1, 0, 0}},
             {"page down on the last rows", pipes, {55, 1, 51, 0}, M::PageForward, {60, 1, 51, 0}},
             // A cursor scrolled out of view comes back into it with the first key.
             {"a cursor out of view", pipes, {40, 0, 0, 0}, M::Right, {40, 1, 31, 0}},
             {"an empty grid", GridExtent{0, 0, 5, 5}, {3, 3, 2, 2}, M::Down, {0, 0, 0, 0}},
         }) {
        EXPECT_EQ(moveGridCursor(c.from, c.move, c.extent), c.to) << c.what;
    }
    // Fewer cells than the view holds: nothing scrolls.
    EXPECT_EQ(showGridCursor({7, 9, 3, 4}, GridExtent{5, 6, 10, 10}), (GridPlace{4, 5, 0, 0}));
}

TEST(GridCursor, OnlyTheGridsKeysMoveIt) {
    EXPECT_EQ(gridMoveForKey(WXK_LEFT), GridMove::Left);
    EXPECT_EQ(gridMoveForKey(WXK_NUMPAD_DOWN), GridMove::Down);
    EXPECT_EQ(gridMoveForKey(WXK_PAGEDOWN), GridMove::PageForward);
    EXPECT_EQ(gridMoveForKey(WXK_HOME), GridMove::First);
    for (const int key :
         {static_cast<int>(WXK_SPACE), static_cast<int>(WXK_RETURN), static_cast<int>(WXK_TAB), int{'a'}})
        EXPECT_FALSE(gridMoveForKey(key).has_value()) << key;
}

// The on-screen keyboard's cursor: a semitone, an octave, the ends; never past the keyboard's keys.
TEST(KeyboardCursor, TheKeysMoveItWithinTheKeyboard) {
    KeyboardInfo pedal;
    pedal.low = 36;
    pedal.high = 67;
    EXPECT_EQ(startKeyCursor(pedal), 60);
    KeyboardInfo small;
    small.low = 36;
    small.high = 48;
    EXPECT_EQ(startKeyCursor(small), 48);
    struct Case {
        std::int32_t from;
        int key;
        std::int32_t to;
    };
    for (const Case& c : {Case{60, WXK_RIGHT, 61}, Case{60, WXK_LEFT, 59}, Case{60, WXK_UP, 67}, Case{40, WXK_DOWN, 36},
                          Case{50, WXK_UP, 62}, Case{60, WXK_DOWN, 48}, Case{36, WXK_LEFT, 36}, Case{67, WXK_RIGHT, 67},
                          Case{50, WXK_HOME, 36}, Case{50, WXK_END, 67}, Case{50, WXK_NUMPAD_RIGHT, 51}})
        EXPECT_EQ(keyCursorAfter(pedal, c.from, c.key), c.to) << c.from << " " << c.key;
    EXPECT_FALSE(keyCursorAfter(pedal, 50, WXK_SPACE).has_value());
    EXPECT_FALSE(keyCursorAfter(pedal, 50, WXK_PAGEUP).has_value());
}

}  // namespace
}  // namespace sonnarius::windows
