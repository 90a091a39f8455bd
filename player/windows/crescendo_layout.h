#pragma once
#include <cstdint>
#include <string>
#include <vector>

#include "player/windows/aid_grid_layout.h"
#include "player/windows/text_metrics.h"
#include "player/windows/window_control.h"

namespace sonnarius::registration::crescendo {
struct View;
}

// The crescendo window as pure functions: its controls, the grid of members (rows) against stages
// (columns), the status line and the slider's position. Any thread; the window calls them on the
// main thread.
namespace sonnarius::windows {

inline constexpr int kCrescendoSliderId = 8701;
inline constexpr int kCrescendoEnableId = 8702;
inline constexpr int kCrescendoDefaultsId = 8703;
inline constexpr int kCrescendoSaveId = 8704;
inline constexpr int kCrescendoLoadId = 8705;
inline constexpr int kCrescendoPreviousId = 8706;
inline constexpr int kCrescendoNextId = 8707;
inline constexpr int kCrescendoRefreshMs = 80;
inline constexpr int kCrescendoWindowWidth = 1010;  // the window as it opens where the screen has room
inline constexpr int kCrescendoWindowHeight = 790;
inline constexpr const char* kCrescendoTitle = "Sonnarius – Crescendo";

// The grid: the stage header 30 pixels above the member rows of 25 pixels, up to 24 stage columns
// of 25 pixels from x 230, where the font holds its names and numbers there (larger where it does
// not); the hint and the buttons above it.
inline constexpr std::int32_t kCrescendoGridLeft = 230;
inline constexpr std::int32_t kCrescendoGridTop = 120;  // where the rows begin in a window of the given size
inline constexpr std::int32_t kCrescendoCell = 25;
inline constexpr std::int32_t kCrescendoColumns = 24;
inline constexpr std::int32_t kCrescendoRowPage = 12;

inline constexpr const char* kCrescendoHint = "Angeklickte Stufe und folgende: EIN; grünes Feld: Zeile AUS.";

// The window at one client size: its controls, and the grid they leave. The given window (1010 x
// 790) shows 24 stages beside the buttons' row; a narrower one shows as many stages as it holds
// (at least 8), moves "<" and ">" to its right edge, narrows the slider and, when the hint no
// longer fits beside the buttons in two lines, gives it a row of its own above the grid.
struct CrescendoLayout : AidGridLayout {
    std::int32_t headerTop = 90;     // the stage numbers' row above the member rows
    std::int32_t headerHeight = 27;  // as high as a cell and its gap, or a line of the font
};
CrescendoLayout crescendoLayout(WindowSize client, const TextMetrics& metrics = {});

// "Blind – Stufe 3 / 12", with " (Belegung geändert)" when unsaved and " | FEHLER: <error>".
std::string crescendoStatusLine(const registration::crescendo::View& view, bool unsaved);
// The slider's position (0 .. 1000) for a crescendo position (0 .. 1), halves away from zero.
int crescendoSliderValue(double position);
// Whether a cell of a member with `memberStage` is green in the column of `stage`.
bool crescendoCellSounds(std::int32_t memberStage, std::int32_t stage);

}  // namespace sonnarius::windows
