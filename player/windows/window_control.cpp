#include "player/windows/window_control.h"

#include <algorithm>

namespace sonnarius::windows {

std::vector<WindowControl> buttonRow(std::span<const GivenButton> buttons, std::int32_t x, std::int32_t y,
                                     std::int32_t height, std::int32_t gap, const TextMetrics& metrics) {
    std::vector<WindowControl> row;
    for (const GivenButton& b : buttons) {
        const std::int32_t width = std::max(b.width, metrics.buttonWidth(b.label));
        row.push_back({WindowControl::Kind::Button, b.id, b.label, WindowRect::at(x, y, width, height)});
        x += width + gap;
    }
    return row;
}

ViewportPlaces viewportPlaces(WindowSize view, std::int32_t bar, const std::function<WindowSize(std::int32_t)>& least) {
    ViewportPlaces out;
    out.visible = view;
    WindowSize need = least(view.width);
    // A bar that shows narrows the view, which may ask for the other bar too.
    for (int pass = 0; pass < 2; ++pass) {
        if (!out.vertical && need.height > out.visible.height) {
            out.vertical = true;
            out.visible.width -= bar;
            need = least(out.visible.width);
        }
        if (!out.horizontal && need.width > out.visible.width) {
            out.horizontal = true;
            out.visible.height -= bar;
        }
    }
    out.visible = {std::max(out.visible.width, 1), std::max(out.visible.height, 1)};
    out.content = {std::max(out.visible.width, need.width), std::max(out.visible.height, need.height)};
    return out;
}

WindowSize controlsExtent(const std::vector<WindowControl>& controls, std::int32_t margin) {
    WindowSize size;
    for (const WindowControl& c : controls) {
        size.width = std::max(size.width, c.rect.right + margin);
        size.height = std::max(size.height, c.rect.bottom + margin);
    }
    return size;
}

}  // namespace sonnarius::windows
