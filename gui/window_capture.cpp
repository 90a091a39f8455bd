#include "gui/window_capture.h"
#include "common/shown_name.h"
#include "gui/screen_capture.h"
#include "platform/atomic_file.h"

#include <wx/app.h>
#include <wx/bitmap.h>
#include <wx/image.h>
#include <wx/mstream.h>
#include <wx/window.h>

#include <dlfcn.h>

#include <chrono>
#include <thread>

namespace sonnarius::gui {

unsigned long topLevelId(wxWindow& window) {
    using WidgetWindow = void* (*)(void* widget);
    using WindowId = unsigned long (*)(void* gdkWindow);
    static const auto gdkWindow = reinterpret_cast<WidgetWindow>(::dlsym(RTLD_DEFAULT, "gtk_widget_get_window"));
    static const auto id = reinterpret_cast<WindowId>(::dlsym(RTLD_DEFAULT, "gdk_x11_window_get_xid"));
    wxWindow* top = wxGetTopLevelParent(&window);
    if (top == nullptr || gdkWindow == nullptr || id == nullptr || top->GetHandle() == nullptr) return 0;
    void* shown = gdkWindow(top->GetHandle());
    return shown != nullptr ? id(shown) : 0;
}

bool mappedOnScreen(wxWindow& window) { return viewableOnScreen(topLevelId(window)); }

Pixels captureWindow(wxWindow& window) {
    // A window shown a moment ago may not be on the screen yet: a window manager maps it once it
    // has framed it. Waited for (by running the event loop) as long as a loaded machine may take.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::minutes(1);
    while (window.IsShownOnScreen() && !mappedOnScreen(window) && wxTheApp != nullptr &&
           std::chrono::steady_clock::now() < deadline) {
        wxTheApp->Yield(true);
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    window.Refresh();
    window.Update();
    // Children repaint on the toolkit's frame clock: let the pending draws run before reading.
    if (wxTheApp != nullptr) wxTheApp->Yield(true);
    const wxSize size = window.GetClientSize();
    if (size.x <= 0 || size.y <= 0) return {};
    // The screen's pixels where the window's client area lies, as a person sees them: in the
    // display's pixels, which a scaled desktop makes larger than the window's own.
    const wxPoint origin = window.ClientToScreen(wxPoint(0, 0));
    const double scale = window.GetContentScaleFactor();
    const auto device = [scale](int v) { return static_cast<int>(v * scale + 0.5); };
    return captureScreen(device(origin.x), device(origin.y), device(size.x), device(size.y));
}

std::string writePngFile(const std::filesystem::path& path, const Pixels& image) {
    if (image.empty()) return shownName(path) + ": nothing was captured";
    if (wxImage::FindHandler(wxBITMAP_TYPE_PNG) == nullptr) wxImage::AddHandler(new wxPNGHandler);
    wxImage out(image.width, image.height, false);
    unsigned char* data = out.GetData();
    for (std::size_t i = 0; i < image.rgb.size(); ++i) {
        data[3 * i] = static_cast<unsigned char>(image.rgb[i] >> 16);
        data[3 * i + 1] = static_cast<unsigned char>(image.rgb[i] >> 8);
        data[3 * i + 2] = static_cast<unsigned char>(image.rgb[i]);
    }
    // Made in memory and written whole through a temporary name: never half a picture under the
    // name, nor one over a file the run reads.
    wxMemoryOutputStream png;
    if (!out.SaveFile(png, wxBITMAP_TYPE_PNG)) return shownName(path) + ": cannot make the PNG file";
    std::string bytes(png.GetLength(), '\0');
    png.CopyTo(bytes.data(), bytes.size());
    if (std::string error = platform::writeFileAtomically(path, bytes); !error.empty()) return error;
    return {};
}

}  // namespace sonnarius::gui
