#pragma once
#include <cstdint>
#include <string>
#include <string_view>

// Numbers as a window shows them to a person, in the convention of the window's language: English
// "17,464" and "10.8", German "17.464" and "10,8". Every text of a window that shows a number
// writes it through these, whatever the process locale says (the toolkit may set a comma locale);
// files, protocols and logs keep the "C" form of common/number_text.h. Pure: any thread.
namespace sonnarius {

enum class NumberStyle { english, german };

// Fixed point with `decimals` digits (a negative count means 6), correctly rounded, the whole part
// grouped in threes; "-" for a value that is not finite; no sign on a value that rounds to zero.
std::string shownNumber(double value, int decimals, NumberStyle style);

// A whole number, grouped in threes: "1,000" in English, "1.000" in German.
std::string shownWhole(std::uint64_t value, NumberStyle style);

// A quantity as every window, report and terminal line writes it, in both languages: the number as
// shownNumber writes it (grouped from a thousand on, the style's decimal sign), a blank, its unit;
// "%" too ("0,5 %", "48.000 Hz", "1,024 frames"). A window binds the blank (boundUnits).
std::string shownQuantity(double value, int decimals, std::string_view unit, NumberStyle style);

// Whether `text` is a number as the programs compose their messages in the "C" form: an optional
// "-", digits, and a "." with digits after it ("34.6", "15718", "-0.5"), and nothing else.
bool isPlainNumeral(std::string_view text);

// A number composed in the "C" form (isPlainNumeral) written in `style`, its digits as they are:
// "34.6" is "34,6" and "15718" is "15.718" in German. Any other text is returned unchanged, and so
// is a number with a leading zero ("02" of "5 min 02 s") or of more than 15 whole digits.
std::string shownNumeral(std::string_view text, NumberStyle style);

// `text` with each of its words (blank-separated) that is a number in the "C" form written in
// `style`: "10.2 s" is "10,2 s" in German.
std::string shownNumerals(std::string_view text, NumberStyle style);

// The inverse for a text composed in `style`: each word that is a number as shownNumeral writes it
// ("34,6", "15.718" in German) in the "C" form again.
std::string plainNumerals(std::string_view text, NumberStyle style);

}  // namespace sonnarius
