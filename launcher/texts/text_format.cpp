/*
 * Turns values into the words and figures of the launcher's texts. Numbers pass through
 * numberStyle, so the choice between German and English writing is made in one place, and the
 * shared shownNumber and shownWhole do the writing; formatInteger alone takes no language.
 * formatDuration and formatFreeGib first choose a unit or a precision and then hand the figure to
 * those helpers. The padding functions measure a text in UTF-16 units and not in bytes, so columns
 * line up with umlauts in them. No function keeps state between calls.
 */
#include "launcher/texts/text_format.h"

#include <cmath>

#include "platform/text.h"

namespace sonnarius::texts {

// Two-way choice like the one in tr: whatever is not kGerman gets the English convention, so a
// text and the numbers filled into it agree.
NumberStyle numberStyle(Language language) {
    return language == kGerman ? NumberStyle::german : NumberStyle::english;
}

std::string formatNumber(double value, int decimals, Language language) {
    return shownNumber(value, decimals, numberStyle(language));
}

std::string formatGrouped(std::uint64_t value, Language language) { return shownWhole(value, numberStyle(language)); }

std::string formatDuration(double seconds, int minuteDecimals, Language language) {
    // NaN, infinity, zero and negative times all become 0 and are shown as zero seconds, so a
    // clock that gave no usable value can't put a "nan" or a minus sign into a text.
    const double shown = std::isfinite(seconds) && seconds > 0.0 ? seconds : 0.0;
    // Where the seconds round to a whole minute, minutes.
    if (std::round(shown) < 60.0) return formatText(tr(language, kSeconds), {formatNumber(shown, 0, language)});
    // The test above is on the rounded value, so "60 s" can't appear: 59.4 rounds to 59 and stays
    // in seconds, while 59.5 rounds to 60 and goes on as 0.99 minutes. The division uses the
    // unrounded seconds, so 1950 s gives 32.5. There is no step to hours: 7200 s is 120 minutes.
    return formatText(tr(language, kMinutes), {formatNumber(shown / 60.0, minuteDecimals, language)});
}

// No grouping and no language: 48000 is "48000" in German and English alike.
std::string formatInteger(std::int64_t value) { return std::to_string(value); }

namespace {

// std::string::size() counts UTF-8 bytes, which would make "Läufe" six and its column one blank
// short. A character outside the basic plane, such as an emoji, counts as two units here.
std::size_t utf16Units(const std::string& text) { return utf16Length(utf8ToWide(text)); }

}  // namespace

std::string padRight(std::string text, std::size_t width) {
    const std::size_t n = utf16Units(text);
    // The comparison also guards the subtraction: both sides are unsigned, so width - n would wrap
    // to a huge count for a text longer than the width. "Läufe" at width 8 gets 8 - 5 = 3 blanks.
    if (n < width) text.append(width - n, ' ');
    return text;
}

std::string padLeft(const std::string& text, std::size_t width) {
    const std::size_t n = utf16Units(text);
    // Same guard as in padRight. The parentheses matter: they select the constructor taking a
    // count and a character, where braces would build a string from a list of characters.
    return n < width ? std::string(width - n, ' ') + text : text;
}

// Works in GiB of 2^30 bytes (1073741824) and rounds down in both ranges, so the figure does not
// promise space that isn't there.
std::string formatFreeGib(std::uint64_t bytes, Language language) {
    const double gib = static_cast<double>(bytes) / 1073741824.0;
    // floor drops the rest below a tenth: 2.79 GiB gives 27.9, then 27, then 2.7. The 1e-6 lifts
    // values a hair under a tenth: 2.8 GiB cut to whole bytes is 3006477107, which times ten comes
    // to about 27.999999998 and would otherwise read 2.7. It amounts to roughly a hundred bytes.
    if (gib < 10.0) return formatNumber(std::floor(gib * 10.0 + 1e-6) / 10.0, 1, language);
    // The shift divides by 2^30 in integers and drops the remainder, so 10.9 GiB is shown as 10,
    // and large sizes do not pass through floating point.
    return formatGrouped(bytes >> 30, language);
}

}  // namespace sonnarius::texts
