#pragma once
#include <filesystem>
#include <map>
#include <stdexcept>
#include <string>
#include <string_view>

#include "platform/kept_files.h"

// The per-organ preference document: a JSON object with exactly "format", "schemaVersion" (1),
// "organId" and "values", the last mapping short keys to the raw JSON text of one preference.
// It is read as a fixed record, not as a JSON value, and so walks its braces, colons and commas
// itself: each member is judged as it is read and in its own words (a wrong format or another
// organ is said even when a later byte is broken, a member given twice too), the record may end
// with a comma, "schemaVersion" is bare digits ("01" reads as 1) and "values" holds strings only.
// Its strings and blanks are read by the common JSON reader (common/json_reader.h) under the
// document's rules: \u escapes only up to 0x7F, fixed messages. The setter file's flat object is
// read alike, in its own words.
namespace sonnarius::settings {

inline constexpr std::string_view kOrganPreferencesFormat = "sonnarius-organ-preferences";
// Room for the registration aids' three profiles at the largest size a profile may have (8 MiB,
// read from a profile or setter file) with every byte escaped, and for the small values beside.
inline constexpr std::size_t kMaxPreferencesFileBytes = 67'108'864;

using PreferenceValues = std::map<std::string, std::string>;

// A document that could not be read at all (it may be intact): unlike a parse failure it is no
// reason to set the file aside, since the bytes were never seen.
class PreferencesReadError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// The values of a document text; throws std::runtime_error with the reader's fixed messages.
PreferenceValues parsePreferencesDocument(std::string_view text, std::string_view formatName, std::string_view organId,
                                          bool checkOrganId);

// One JSON object whose values are all strings, read by the same narrow rules (\u escapes only up
// to 0x7F, duplicate keys refused, nothing but whitespace after it): the setter file's form. Throws
// std::runtime_error with messages worded for the setter file and the offset where the reader
// stopped ("the setter file is not valid JSON (at offset 53)", "the setter file holds more after
// its object").
PreferenceValues parseFlatStringMap(std::string_view text);

// The document text in its fixed layout (two-space indentation, keys in byte order, LF ends).
std::string formatPreferencesDocument(std::string_view organId, const PreferenceValues& values,
                                      std::string_view formatName);

// The keeper of a preferences document in the output layer: read by the run and saved by its store
// alone, never replaced by another file the run writes.
inline constexpr std::string_view kPreferencesKeeper = platform::keeper::preferences;

// An empty path or a missing file reads as an empty map; otherwise as parsePreferencesDocument,
// failing also with "Organ preferences exceed maximum size", and with PreferencesReadError
// "Cannot open organ preferences" when the path cannot be inspected, opened or read (a path that
// cannot be inspected is not taken for a missing file).
PreferenceValues readPreferencesFile(const std::filesystem::path& path, std::string_view organId,
                                     std::string_view formatName, bool checkOrganId);

// Writes the document through a temporary file of its own and an atomic replacement (a document
// the run reads as something else is refused); the empty string, or why not
// (an empty path or organ id, its folder, a document larger than a reader takes, the write or the
// replacement), naming the file, the previous file staying intact.
std::string writePreferencesFile(const std::filesystem::path& path, std::string_view organId,
                                 const PreferenceValues& values, std::string_view formatName);

}  // namespace sonnarius::settings
