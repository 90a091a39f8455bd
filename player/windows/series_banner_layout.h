#pragma once
#include <cstdint>
#include <string>

#include "player/measure/conductor.h"
#include "player/windows/window_rect.h"

// The series banner's texts, colours and areas as pure functions: the strip at the top of the
// screen that a stand-alone series shows, with its status line, the disturbance button and the
// run's progress. Any thread.
namespace sonnarius::windows {

inline constexpr std::int32_t kBannerHeight = 48;
inline constexpr std::int32_t kBannerMaxWidth = 1900;
inline constexpr std::int32_t kBannerColumn = 150;  // the progress box and the disturbance column
inline constexpr std::int32_t kBannerFontPixels = 22;
inline constexpr std::int32_t kBannerRepaintMs = 250;
inline constexpr std::int64_t kBannerFlashMs = 400;  // the button is drawn inverted after a click
inline constexpr const char* kBannerTitle = "Sonnarius Test";
inline constexpr const char* kBannerButtonCaption = "Störung";

// Colours as 0xRRGGBB.
inline constexpr std::uint32_t kBannerFailedColour = 0xA01414;
inline constexpr std::uint32_t kBannerFinishedColour = 0x146E28;
inline constexpr std::uint32_t kBannerRunningColour = 0xBE5A00;
inline constexpr std::uint32_t kBannerButtonColour = 0x781414;
inline constexpr std::uint32_t kBannerProgressColour = 0x1E1E1E;
inline constexpr std::uint32_t kBannerTextColour = 0xFFFFFF;

// Where the strip lies on a screen `screenWidth` pixels wide: at most 1900 wide, centred, at the top.
WindowRect placeSeriesBanner(std::int32_t screenWidth);

struct SeriesBannerLayout {
    WindowRect text;      // the status line, centred in it
    WindowRect button;    // the disturbance button as drawn
    WindowRect progress;  // the "i/n" box; empty when the series has no progress total
    // A click anywhere in [clickLeft, clickRight), at any height, marks a disturbance.
    std::int32_t clickLeft = 0, clickRight = 0;
};

// The areas of a client area `width` × `height`; the progress box only when `progressTotal` is
// not 0, and the button then sits left of it.
SeriesBannerLayout seriesBannerLayout(std::int32_t width, std::int32_t height, std::uint32_t progressTotal);

// Whether a click at x marks a disturbance.
bool hitsDisturbance(const SeriesBannerLayout& layout, std::int32_t x);

// The strip's colour: red when the series failed (also when it finished), green when it finished,
// orange while it runs.
std::uint32_t seriesBannerColour(const measure::Conductor::Status& status);

// The status line, e.g. "ACHTUNG TEST | Streaming | Render-Threads 4 | Puffer 256 | Tempo 100,0 %
// (Lauf 1/3) | ...", its parts apart by " | " as the main window's status line; German numbers
// whatever the locale.
std::string formatSeriesBanner(const measure::Conductor::Status& status);

// The progress box's text "<index>/<total>".
std::string seriesBannerProgress(const measure::Conductor::Status& status);

}  // namespace sonnarius::windows
