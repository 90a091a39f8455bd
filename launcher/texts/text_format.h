#pragma once
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "common/shown_number.h"
#include "common/text_pattern.h"
#include "launcher/texts/ui_texts.h"

// Filling the table's texts and writing numbers in the chosen language's convention, independent of
// the process locale (the toolkit may set a comma locale). Pure functions: any thread may call them.
namespace sonnarius::texts {

// The placeholders "{d}" and their filling are the common grammar of every table of texts.
using sonnarius::formatText;
using sonnarius::kPlaceholderArguments;
using sonnarius::kPlaceholderLength;
using sonnarius::placeholderAt;

// The convention of numbers in `language`'s texts.
NumberStyle numberStyle(Language language);

// shownNumber and shownWhole (common/shown_number.h) in `language`'s convention: the one way every
// text of the window and the report writes a number.
std::string formatNumber(double value, int decimals, Language language);
std::string formatGrouped(std::uint64_t value, Language language);
// Free space in GiB as a person reads it: to a tenth below 10 GiB (rounded down, so that "2.8"
// never stands for 2.79), whole and grouped above ("1,234").
std::string formatFreeGib(std::uint64_t bytes, Language language);

// How long something took or waited, as a person reads it: whole seconds below a minute ("12 s":
// a test of a second is no "0.0 min"), else minutes with `minuteDecimals` decimals ("32.5 min").
std::string formatDuration(double seconds, int minuteDecimals, Language language);

// Plain decimal, "-" in front when negative: counts, frames, milliseconds and test numbers.
std::string formatInteger(std::int64_t value);

// Blanks after (right) or before (left) the text up to `width` characters, counted in UTF-16 units
// (so "Läufe" is five, as a reader sees it); a text at or beyond the width is unchanged.
std::string padRight(std::string text, std::size_t width);
std::string padLeft(const std::string& text, std::size_t width);

}  // namespace sonnarius::texts
