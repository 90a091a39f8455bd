#include <gtest/gtest.h>

#include <set>

#include "player/windows/focus_order.h"

namespace sonnarius::windows {
namespace {

// Tab and Shift+Tab from a control: the next one that can take the focus, wrapping at the ends.
TEST(FocusOrder, TabSkipsWhatCannotTakeTheFocusAndWraps) {
    struct Case {
        int current, count;
        bool forward;
        std::set<int> refusing;
        int expected;
    };
    for (const Case& c : std::vector<Case>{
             {0, 5, true, {}, 1},           {4, 5, true, {}, 0},          {0, 5, false, {}, 4},
             {2, 5, true, {3, 4}, 0},        {-1, 5, true, {}, 0},         {-1, 5, false, {}, 4},
             {-1, 5, true, {0, 1}, 2},       {1, 5, true, {0, 2, 3, 4}, 1}, {1, 5, true, {0, 1, 2, 3, 4}, -1},
             {0, 0, true, {}, -1},           {7, 5, true, {}, 0}}) {
        EXPECT_EQ(nextFocusIndex(c.current, c.count, c.forward, [&](int i) { return c.refusing.count(i) == 0; }),
                  c.expected)
            << c.current << (c.forward ? " Tab" : " Shift+Tab");
    }
}

}  // namespace
}  // namespace sonnarius::windows
