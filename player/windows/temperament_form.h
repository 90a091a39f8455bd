#pragma once
#include <array>
#include <filesystem>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "player/settings/custom_temperament.h"

// The custom temperament window's form without the window: what it shows first, how a name and
// twelve cent values typed by the user are checked, and the temperament record a save writes.
// Main (window) thread only.
namespace sonnarius::windows {

inline constexpr const char* kTemperamentCaption = "Stimmung";
inline constexpr const char* kTemperamentNameMessage = "Bitte einen Namen mit maximal 80 Zeichen eingeben.";
inline constexpr const char* kTemperamentCentsMessage =
    "Ungültiger Cent-Wert. Erlaubt sind -100 bis +100 Cent (z. B. -3,25).";
inline constexpr const char* kTemperamentIdTakenMessage =
    "Dieser Name ist bereits vergeben. Zum Bearbeiten die vorhandene Stimmung auswählen.";
inline constexpr const char* kTemperamentNameTakenMessage = "Eine Stimmung mit diesem Namen ist bereits vorhanden.";

// The edits' read limits, in UTF-16 units.
inline constexpr std::size_t kTemperamentNameReadLimit = 159;
inline constexpr std::size_t kCentsReadLimit = 99;

// What the form shows when it opens: the own temperament being edited (its id, name and cents),
// or a new one with the cents of the current built-in temperament (0 for "original").
struct TemperamentFormStart {
    std::string editingId;
    std::wstring name;
    settings::TemperamentCents cents{};
};
TemperamentFormStart temperamentFormStart(const std::string& current,
                                          const std::vector<settings::CustomTemperament>& customs);
// A cent value as the form shows it ("%.3f", always with a point).
std::string centsText(double cents);

// The first `limit` UTF-16 units of `text` (a pair is never split).
std::wstring clipUtf16(std::wstring_view text, std::size_t limit);
// Trailing white space and leading blanks, tabs and line breaks removed.
std::wstring trimTemperamentName(std::wstring_view name);
// A number typed by the user, read the same in every locale (a decimal comma is a point): blanks
// around it allowed, nothing else; finite. Nothing otherwise.
std::optional<double> parseTypedNumber(std::wstring_view text);
// A cent value typed by the user: such a number within -100..100.
std::optional<double> parseCentsField(std::wstring_view text);

// What a save is refused with: the message, and the cents field (0..11) that gets the focus.
struct TemperamentRefusal {
    std::string message;
    int focusField = -1;
    bool silent = false;  // the edited temperament is gone: nothing to tell
};
// The record to write, or why not. `folder` is where new temperaments are stored.
std::variant<settings::CustomTemperament, TemperamentRefusal> checkTemperamentForm(
    const std::wstring& name, const std::array<std::wstring, 12>& centsFields, const std::string& editingId,
    const std::vector<settings::CustomTemperament>& customs, const std::filesystem::path& folder);

}  // namespace sonnarius::windows
