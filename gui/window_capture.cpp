#include "gui/window_capture.h"
#include "common/shown_name.h"
#include "gui/screen_capture.h"
#include "platform/atomic_file.h"
#include "platform/library_wait.h"
#include "platform/program_ending.h"

#include <wx/app.h>
#include <wx/bitmap.h>
#include <wx/image.h>
#include <wx/mstream.h>
#include <wx/window.h>

#include <dlfcn.h>
#include <poll.h>

#include <array>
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

namespace {

// The title a capture's words name the window by.
std::string titleOf(wxWindow& window) {
    const wxWindow* top = wxGetTopLevelParent(&window);
    return (top != nullptr ? top->GetLabel() : window.GetLabel()).utf8_string();
}

// Whether the program was asked to end (a termination signal), looking for `ms` at the most.
bool endingWithin(int ms) {
    std::array<pollfd, 2> fds{};
    nfds_t count = 0;
    for (const int fd : platform::endingDescriptors())
        if (fd >= 0) fds[count++] = pollfd{fd, POLLIN, 0};
    if (count == 0) {
        std::this_thread::sleep_for(std::chrono::milliseconds(ms));
        return false;
    }
    return ::poll(fds.data(), count, ms) > 0;
}

}  // namespace

WindowCapture captureWindow(wxWindow& window, std::chrono::milliseconds patience) {
    WindowCapture out;
    const std::string name = platform::waitName(titleOf(window));
    if (!window.IsShownOnScreen()) {
        out.refused = "the window " + name + " is not shown";
        return out;
    }
    // A window shown a moment ago may not be on the screen yet: a window manager maps it once it
    // has framed it. Waited for by running the event loop, said when it lasts.
    if (!mappedOnScreen(window)) {
        const platform::LibraryWait wait(platform::windowShownWait(titleOf(window)));
        const auto deadline = std::chrono::steady_clock::now() + patience;
        while (!mappedOnScreen(window) && wxTheApp != nullptr && std::chrono::steady_clock::now() < deadline) {
            wxTheApp->Yield(true);
            if (endingWithin(5)) {
                out.refused = "the program is ending: the window " + name + " was not captured";
                return out;
            }
        }
        if (!mappedOnScreen(window)) {
            out.refused = "the window " + name + " was not shown on the screen within " +
                          std::to_string(std::chrono::duration_cast<std::chrono::seconds>(patience).count()) + " s";
            return out;
        }
    }
    window.Refresh();
    window.Update();
    // Children repaint on the toolkit's frame clock: let the pending draws run before reading.
    if (wxTheApp != nullptr) wxTheApp->Yield(true);
    const wxSize size = window.GetClientSize();
    if (size.x <= 0 || size.y <= 0) {
        out.refused = "the window " + name + " has no area to capture";
        return out;
    }
    // The screen's pixels where the window's client area lies, as a person sees them: in the
    // display's pixels, which a scaled desktop makes larger than the window's own.
    const wxPoint origin = window.ClientToScreen(wxPoint(0, 0));
    const double scale = window.GetContentScaleFactor();
    const auto device = [scale](int v) { return static_cast<int>(v * scale + 0.5); };
    out.image = captureScreen(device(origin.x), device(origin.y), device(size.x), device(size.y));
    if (out.image.empty()) out.refused = "the window " + name + " lies off the screen";
    return out;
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
