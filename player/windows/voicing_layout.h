#pragma once
#include <cstdint>
#include <string>
#include <vector>

#include "player/windows/text_metrics.h"
#include "player/windows/voicing_grid.h"
#include "player/windows/window_control.h"

// The voicing window and its filter window as pure functions: where the rank list, the grid, the
// check boxes, the buttons and the hint go at a client size, and how a grid column's heading fits
// its column. Any thread; the windows call them on the main thread.
namespace sonnarius::windows {

inline constexpr int kRankListId = 9031;
inline constexpr int kSaveProfileId = 9038;
inline constexpr int kLoadProfileId = 9039;
inline constexpr int kClearVoicingId = 9040;
inline constexpr int kUndoVoicingId = 9041;
inline constexpr int kCoupleLevelsId = 9042;
inline constexpr int kCoupleFiltersId = 9043;
inline constexpr int kVoicingGridId = 9044;
inline constexpr int kErasePipeId = 9045;
inline constexpr int kZeroPipeId = 9046;
inline constexpr int kFilterDetailsId = 9050;
inline constexpr int kApplyFiltersId = 9051;
inline constexpr int kCloseFiltersId = 2;
// The filter window as it opens where the screen has room (its outer rectangle on the screen).
inline constexpr WindowRect kFilterWindowPlace = WindowRect::at(200, 200, 800, 290);

// The grid's parts for the texts in `metrics`: its headings on two lines, a row as high as a line
// with room for the knob, the pipes' column as wide as "MIDI 127" and the longest word of its
// heading, the values as wide as "-100,00", the base harmonic's column as wide as its heading.
VoicingGridGeometry voicingGridGeometry(const TextMetrics& metrics);

// The grid's least width with n perspectives (1..3) in the font of `metrics`: its 2n + 1 value
// columns at their narrowest beside its pipes' and base harmonic's columns.
std::int32_t voicingGridLeastWidth(int perspectives, const TextMetrics& metrics = {});

// The voicing window at a client size. Where the window is wide enough, the rank list (240 wide)
// stands left of the grid and the buttons stand where given below the grid; a window too narrow
// for the grid's least width beside the list puts the list above the grid, and buttons that do not
// fit their given places flow in rows from the left edge, the hint wrapping below them.
struct VoicingLayout {
    std::vector<WindowControl> controls;  // every control, the rank list and the grid as List and Area
    WindowRect ranks, grid;
    bool stacked = false;
    WindowSize least;  // the client size below which the window scrolls rather than cut
};
VoicingLayout voicingWindowLayout(WindowSize client, int perspectives, const TextMetrics& metrics = {});

// The grid's headings: value column `column` of a grid of n perspectives (0 the pitch, 1..n the
// levels, n+1..2n the brightness) for the perspective named `name`, the base harmonic's column and
// the pipes' column.
std::string voicingColumnHeading(int column, int perspectives, const std::string& name);
inline constexpr const char* kBaseHarmHeading = "Harmonische";
inline constexpr const char* kPipeHeading = "MIDI / Pfeife";

// A column heading ("Pegel Front") on the lines that fit `width`: whole when it fits, else broken
// after its first word onto two lines; a line still too wide is cut with "…".
std::vector<std::string> fitGridHeading(const std::string& heading, std::int32_t width, const TextMetrics& metrics);

// The filter window's controls for these perspective names: the headings, a name and four fields
// per perspective (ids 0: the fields are found by their order), "Übernehmen" and "Schließen".
// In the window's font (`metrics`) they grow and move where their texts need it (fitToTexts).
std::vector<WindowControl> filterWindowControls(const std::vector<std::string>& perspectives,
                                                const TextMetrics& metrics = {});

}  // namespace sonnarius::windows
