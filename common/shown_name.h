#pragma once
#include <filesystem>
#include <string>
#include <string_view>

// A name a user gave (a file, a path, a device) as one-line messages show it: as it is when it
// holds no control character, else between double quotes with every control byte escaped
// (\n, \r, \t, \u00xx, 0x7F as \u007f), so a name with a line break cannot split a message's
// line or forge one of its own.
namespace sonnarius {

// The most of a found text a refusal shows: a line of a document, not the document.
inline constexpr std::size_t kShownTextLimit = 120;

std::string shownName(std::string_view name);
std::string shownName(const std::filesystem::path& path);
inline std::string shownName(const std::string& name) { return shownName(std::string_view(name)); }
inline std::string shownName(const char* name) { return shownName(std::string_view(name)); }

// What a reader found in a document (a word, a value, a line) as its refusal shows it: every
// control byte escaped as shownName escapes it (a NUL as \u0000), so that no byte of it ends the
// message early (a C string stops at a NUL), splits its line or writes into the terminal. At most
// `limit` bytes of it are shown, a longer text cut after them (at a character's start) with "…".
std::string escapedText(std::string_view found, std::size_t limit = kShownTextLimit);
// The same between double quotes: "\u0000on".
std::string quotedText(std::string_view found, std::size_t limit = kShownTextLimit);

// A found text as escapedText shows it, for German quotation marks („…“), which a double quote it
// holds cannot end: each \" as " (the other escapes stay, so that what was found still reads back
// whole: „"x": "a\u0000b"}“). foundTextForPlainQuotes takes it back for double quotes, each " as
// \". Pure.
std::string foundTextForGermanQuotes(std::string_view escaped);
std::string foundTextForPlainQuotes(std::string_view german);

}  // namespace sonnarius
