#pragma once
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <string>

#include "launcher/texts/text_format.h"

// How the launcher's report texts are laid out: the local date and padding in UTF-16 units, shared
// by the text report and the payload. Pure: any thread.
namespace sonnarius::app {

// Local time: "22.11.2026 16:29" in German, "2026-11-22 16:29" in English.
std::string formatReportDate(std::chrono::system_clock::time_point time, std::int32_t language);

// Blanks after (right) or before (left) the text up to `width` characters, counted in UTF-16 units;
// a text at or beyond the width is unchanged.
using texts::padLeft;
using texts::padRight;

}  // namespace sonnarius::app
