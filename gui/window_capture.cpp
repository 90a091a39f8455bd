#include "gui/window_capture.h"
#include "common/shown_name.h"
#include "platform/atomic_file.h"

#include <wx/app.h>
#include <wx/bitmap.h>
#include <wx/dcclient.h>
#include <wx/dcmemory.h>
#include <wx/image.h>
#include <wx/mstream.h>
#include <wx/window.h>

namespace sonnarius::gui {

Pixels captureWindow(wxWindow& window) {
    Pixels out;
    window.Refresh();
    window.Update();
    // Children repaint on the toolkit's frame clock: let the pending draws run before reading.
    if (wxTheApp != nullptr) wxTheApp->Yield(true);
    const wxSize size = window.GetClientSize();
    if (size.x <= 0 || size.y <= 0) return out;
    wxBitmap bitmap(size.x, size.y, 24);
    {
        wxMemoryDC memory(bitmap);
        wxClientDC screen(&window);
        if (!memory.Blit(0, 0, size.x, size.y, &screen, 0, 0)) return out;
    }
    const wxImage image = bitmap.ConvertToImage();
    out.width = image.GetWidth();
    out.height = image.GetHeight();
    out.rgb.resize(static_cast<std::size_t>(out.width) * out.height);
    const unsigned char* data = image.GetData();
    for (std::size_t i = 0; i < out.rgb.size(); ++i)
        out.rgb[i] = (std::uint32_t{data[3 * i]} << 16) | (std::uint32_t{data[3 * i + 1]} << 8) | data[3 * i + 2];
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
