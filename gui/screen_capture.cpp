/*
 * Copies part of the X root window into a plain pixel array and asks the server whether a window
 * is viewable. Both calls borrow the toolkit's display, found by symbol name at run time, and
 * never close it. A capture clips the rectangle, fetches it as one image, then converts it pixel
 * by pixel.
 */
#include "gui/screen_capture.h"

#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <dlfcn.h>

#include <algorithm>
#include <memory>

namespace sonnarius::gui {
namespace {

// The toolkit's connection: its requests so far are processed before ours.
Display* toolkitDisplay() {
    using GetDisplay = Display* (*)();
    // Looked up once and kept, even when null, so the toolkit's library must be loaded before the
    // first call.
    static const auto call = reinterpret_cast<GetDisplay>(::dlsym(RTLD_DEFAULT, "gdk_x11_get_default_xdisplay"));
    return call != nullptr ? call() : nullptr;
}

}  // namespace

bool viewableOnScreen(unsigned long windowId) {
    Display* display = toolkitDisplay();
    XWindowAttributes attributes;
    return display != nullptr && windowId != 0 && XGetWindowAttributes(display, windowId, &attributes) != 0 &&
           attributes.map_state == IsViewable;
}

Pixels captureScreen(int x, int y, int width, int height) {
    Pixels out;
    Display* display = toolkitDisplay();
    if (display == nullptr) return out;
    const Window root = DefaultRootWindow(display);
    XWindowAttributes screen;
    if (XGetWindowAttributes(display, root, &screen) == 0) return out;
    // XGetImage fails with BadMatch for a rectangle reaching past the root, hence the clipping.
    // With x = -10 and width = 100 the result is 90 wide and starts at screen column 0, not at x.
    const int left = std::max(x, 0), top = std::max(y, 0);
    const int right = std::min(x + width, screen.width), bottom = std::min(y + height, screen.height);
    if (right <= left || bottom <= top) return out;
    // XDestroyImage is a macro, so a lambda wraps it as the deleter.
    const auto destroy = [](XImage* image) { XDestroyImage(image); };
    const std::unique_ptr<XImage, decltype(destroy)> image(
        XGetImage(display, root, left, top, static_cast<unsigned>(right - left), static_cast<unsigned>(bottom - top),
                  AllPlanes, ZPixmap),
        destroy);
    if (!image) return out;
    // Set only once the image exists, so every earlier return leaves a result whose empty() is
    // true.
    out.width = right - left;
    out.height = bottom - top;
    out.rgb.resize(static_cast<std::size_t>(out.width) * out.height);
    // The root's visual gives each channel's mask; shifted to eight bits each.
    const auto channel = [](unsigned long pixel, unsigned long mask) -> std::uint32_t {
        // Without a set bit the loop below would never find its end.
        if (mask == 0) return 0;
        int shift = 0;
        while (((mask >> shift) & 1u) == 0) ++shift;
        const unsigned long top = mask >> shift;
        // Scales to the full range: for mask 0xF800, shift is 11 and top 31, so 31 gives 255 and
        // 16 gives 131.
        return static_cast<std::uint32_t>(((pixel >> shift) & top) * 255u / top);
    };
    for (int row = 0; row < out.height; ++row)
        for (int column = 0; column < out.width; ++column) {
            const unsigned long pixel = XGetPixel(image.get(), column, row);
            out.rgb[static_cast<std::size_t>(row) * out.width + column] =
                (channel(pixel, image->red_mask) << 16) | (channel(pixel, image->green_mask) << 8) |
                channel(pixel, image->blue_mask);
        }
    return out;
}

}  // namespace sonnarius::gui
