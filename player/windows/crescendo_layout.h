#pragma once
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "player/windows/text_metrics.h"
#include "player/windows/window_rect.h"

namespace sonnarius::registration::crescendo {
struct View;
}

// The crescendo window as pure functions: its controls, the grid of members (rows) against stages
// (columns) with its hit test and paging, the status line and the slider's position. Any thread;
// the window calls them on the main thread.
namespace sonnarius::windows {

inline constexpr int kCrescendoSliderId = 8701;
inline constexpr int kCrescendoEnableId = 8702;
inline constexpr int kCrescendoDefaultsId = 8703;
inline constexpr int kCrescendoSaveId = 8704;
inline constexpr int kCrescendoLoadId = 8705;
inline constexpr int kCrescendoPreviousId = 8706;
inline constexpr int kCrescendoNextId = 8707;
inline constexpr int kCrescendoRefreshMs = 80;
inline constexpr int kCrescendoWindowWidth = 1010;
inline constexpr int kCrescendoWindowHeight = 790;
inline constexpr const char* kCrescendoTitle = "Sonnarius – Crescendo";

// The grid: the stage header from y 90, member rows of 25 pixels from y 120, 24 stage columns of
// 25 pixels from x 230.
inline constexpr std::int32_t kCrescendoGridLeft = 230;
inline constexpr std::int32_t kCrescendoGridTop = 120;
inline constexpr std::int32_t kCrescendoCell = 25;
inline constexpr std::int32_t kCrescendoColumns = 24;
inline constexpr std::int32_t kCrescendoPage = 24;  // the stage buttons' step
inline constexpr std::int32_t kCrescendoRowPage = 12;

struct CrescendoControl {
    enum class Kind { Label, Slider, CheckBox, Button, Status };
    Kind kind = Kind::Label;
    int id = 0;  // 0 for the texts
    std::string label;
    WindowRect rect;
};

inline constexpr const char* kCrescendoHint = "Angeklickte Stufe und folgende: EIN; gruenes Feld: Zeile AUS.";

// Every control of a window with this client height (the status line sits below the grid); the
// hint gets the lines it wraps to in the window's font.
std::vector<CrescendoControl> crescendoControls(std::int32_t clientHeight, const TextMetrics& metrics = {});

// The member and stage a click at (x, y) sets, if any.
struct CrescendoCell {
    std::int32_t member = 0;
    std::int32_t stage = 0;
    bool operator==(const CrescendoCell&) const = default;
};
std::optional<CrescendoCell> crescendoCellAt(std::int32_t x, std::int32_t y, std::int32_t firstStage,
                                             std::int32_t firstRow, std::int32_t steps, std::size_t members);

// The first visible stage after moving it by `delta`: within 1 .. max(steps - 23, 1).
std::int32_t pageCrescendoStages(std::int32_t firstStage, std::int32_t delta, std::int32_t steps);
// Member rows that fit a client area of this height (at least one), and the first visible row
// clamped so that the rows below it fill them.
std::int32_t crescendoVisibleRows(std::int32_t clientHeight);
std::int32_t clampCrescendoRow(std::int32_t firstRow, std::size_t members, std::int32_t visibleRows);

// "Blind – Stufe 3 / 12", with "  (Belegung geaendert)" when unsaved and "  FEHLER: <error>".
std::string crescendoStatusLine(const registration::crescendo::View& view, bool unsaved);
// The slider's position (0 .. 1000) for a crescendo position (0 .. 1), halves away from zero.
int crescendoSliderValue(double position);
// Whether a cell of a member with `memberStage` is green in the column of `stage`.
bool crescendoCellSounds(std::int32_t memberStage, std::int32_t stage);

}  // namespace sonnarius::windows
