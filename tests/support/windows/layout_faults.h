#pragma once
#include <string>
#include <vector>

#include "player/windows/text_metrics.h"
#include "player/windows/window_control.h"

// What a person would find wrong with a window's controls, as a layout function places them: two
// controls that overlap, one that lies outside what the window shows or scrolls to, a text its box
// cuts (in the given font), a drop-down list or field lower than the toolkit draws it in that font.
// Each fault names the controls by kind and text.
namespace sonnarius::windows::testing {

// `reach`: the client area, or the scrolled area the window's content fills.
std::vector<std::string> layoutFaults(const std::vector<WindowControl>& controls, WindowSize reach,
                                      const TextMetrics& metrics);

// A font of `advance` pixels a character (a check may run the layouts in a wider font than the
// default figure).
TextMetrics fixedFont(std::int32_t advance, std::int32_t lineHeight = 17, std::int32_t padding = 24);

}  // namespace sonnarius::windows::testing
