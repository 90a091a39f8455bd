#pragma once
#include <functional>
#include <string>
#include <string_view>

// How a window writes the marks of its texts, whatever the program or language: one ellipsis
// character where a text goes on or was cut ("Laden …", "Freie Kombin…"), never three dots; an en
// dash between a range's ends and between a title's parts; and a number never broken from its unit
// at the end of a line. The launcher's report and terminal write them so too. Pure: any thread.
namespace sonnarius {

// "…", U+2026.
inline constexpr std::string_view kEllipsis = "\u2026";
// A non-breaking space, U+00A0.
inline constexpr std::string_view kNoBreakSpace = "\u00a0";
// "–", U+2013.
inline constexpr std::string_view kEnDash = "\u2013";

// A range from `low` to `high`: "350–500", "2–11" (its unit after it: "(350–500 Hz)").
std::string rangeText(std::string_view low, std::string_view high);

// A window's title of a name and what the window is: "Sonnarius 1.55 – Orgelspieltisch".
std::string titleText(std::string_view name, std::string_view what);

// A sentence of a German line: its first word, when it is a word of small letters (no name: a path,
// an option, a value has other signs in it or after it), begun with a capital letter ("der Bericht
// …" is "Der Bericht …", "über" is "Über"); any other text as it is.
std::string germanSentence(std::string text);

// `text` with each blank between a number and the unit after it ("20 ms", "80 %", "1,5 GiB",
// "256 Frames", "±6 Cent") made a non-breaking space, so that a line that wraps never parts them. A
// number is a run of digits with "." or "," inside it, the run ending a word; a unit is one of the
// windows' units, whole (the word after it ends there: "5 Spuren" keeps its blank).
std::string boundUnits(std::string_view text);

// `text` as far as it fits `width` with "…" after it (a character at a time from its end, never
// inside one), as `widthOf` measures; `text` itself where it fits.
std::string cutToWidth(std::string text, int width, const std::function<int(const std::string&)>& widthOf);

}  // namespace sonnarius
