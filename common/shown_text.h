#pragma once
#include <functional>
#include <string>
#include <string_view>

// How a window writes the marks of its texts, whatever the program or language: one ellipsis
// character where a text goes on or was cut ("Laden …", "Freie Kombin…"), never three dots, and a
// number never broken from its unit at the end of a line. Pure: any thread.
namespace sonnarius {

// "…", U+2026.
inline constexpr std::string_view kEllipsis = "\u2026";
// A non-breaking space, U+00A0.
inline constexpr std::string_view kNoBreakSpace = "\u00a0";

// `text` with each blank between a number and the unit after it ("20 ms", "80 %", "1,5 GiB",
// "256 Frames", "±6 Cent") made a non-breaking space, so that a line that wraps never parts them. A
// number is a run of digits with "." or "," inside it, the run ending a word; a unit is one of the
// windows' units, whole (the word after it ends there: "5 Spuren" keeps its blank).
std::string boundUnits(std::string_view text);

// `text` as far as it fits `width` with "…" after it (a character at a time from its end, never
// inside one), as `widthOf` measures; `text` itself where it fits.
std::string cutToWidth(std::string text, int width, const std::function<int(const std::string&)>& widthOf);

}  // namespace sonnarius
