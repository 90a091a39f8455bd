#pragma once
#include <cstdint>
#include <vector>

// An image read back from a window: rows from the top, each pixel 0xRRGGBB. Toolkit-free, so
// tests and file writers handle it without the toolkit's headers. A plain value: any thread.
namespace sonnarius::gui {

struct Pixels {
    int width = 0;
    int height = 0;
    std::vector<std::uint32_t> rgb;  // width × height, row by row from the top

    std::uint32_t at(int x, int y) const { return rgb[static_cast<std::size_t>(y) * width + x]; }
    bool empty() const { return width <= 0 || height <= 0; }
};

}  // namespace sonnarius::gui
