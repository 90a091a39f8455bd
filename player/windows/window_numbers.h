#pragma once
#include <cstdint>
#include <string>
#include <string_view>

#include "common/shown_number.h"

// Numbers as the player's windows show them: German ("12,5", "15.718"), whatever the process
// locale, written by the functions the launcher's German window writes its numbers with
// (common/shown_number.h). A number, code or name that is no quantity (a manual, a note, a
// piston, a stage, an error code) stays as it is. Pure: any thread.
namespace sonnarius::windows {

// A fixed count of decimals with a decimal comma, the whole part grouped; "-" when not finite.
inline std::string windowNumber(double value, int decimals) {
    return shownNumber(value, decimals, NumberStyle::german);
}

// A count, grouped in threes from a thousand on ("4.096").
inline std::string windowCount(std::uint64_t value) { return shownWhole(value, NumberStyle::german); }

// A quantity with its unit, as every window writes one: "12,5 %", "48.000 Hz".
inline std::string windowQuantity(double value, int decimals, std::string_view unit) {
    return shownQuantity(value, decimals, unit, NumberStyle::german);
}

// A number written in the "C" form by a function that also writes files ("%g"): in German.
inline std::string windowNumeral(const std::string& text) { return shownNumeral(text, NumberStyle::german); }

}  // namespace sonnarius::windows
