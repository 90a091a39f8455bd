/*
 * Turns small JSON documents into temperament entries and entries back into files. A scan lists
 * the temperament folder and then the settings folder, reads each candidate through the checked
 * reader, parses it, and keeps the first entry of an id. Parsing and reading report refusal as a
 * short English reason, with an empty string for success; the scan turns these reasons into notes.
 * Saving writes the layout that the parser accepts, so a saved entry is found by the next scan of
 * its folder.
 */
#include "player/settings/custom_temperament.h"
#include "common/document_text.h"
#include "common/shown_name.h"

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstring>
#include <system_error>

#include "common/fnv1a.h"
#include "common/identifier.h"
#include "common/json_escape.h"
#include "common/json_parser.h"
#include "common/number_text.h"
#include "platform/run_files.h"
#include "platform/atomic_file.h"
#include "platform/regular_file.h"
#include "platform/text.h"

namespace sonnarius::settings {

namespace fs = std::filesystem;

namespace {
constexpr std::string_view kFormat = "sonnarius-temperament";
constexpr std::uintmax_t kMaxFileBytes = 16384;
constexpr int kMaxFolderEntries = 512;

// What a ".json" entry is that is no regular file once its links are followed.
std::string notRegularFileKind(const fs::directory_entry& entry) {
    std::error_code ec;
    switch (entry.status(ec).type()) {
        case fs::file_type::directory: return "a folder";
        case fs::file_type::fifo: return "a FIFO";
        case fs::file_type::character: return "a character device";
        case fs::file_type::block: return "a block device";
        case fs::file_type::socket: return "a socket";
        case fs::file_type::not_found: return "a link to nothing";
        default: return "no regular file";
    }
}

// Read through the regular-file check, so that a file swapped for a FIFO or a device after the
// listing is refused rather than waited on or read without end.
std::string readTemperamentFile(const fs::path& file, CustomTemperament& out, bool& claimsFormat) {
    // Cleared before the read, because a file refused by the reader never reaches the parser that
    // would set it.
    claimsFormat = false;
    std::string text;
    switch (platform::readTextDocument(file, kMaxFileBytes, text)) {
        case platform::DocumentRead::ok: break;
        case platform::DocumentRead::notRegular: return "not a regular file";
        case platform::DocumentRead::tooLarge: return "larger than 16384 bytes";
        case platform::DocumentRead::otherEncoding: return documentEncodingRefusal(text);
        case platform::DocumentRead::cannotOpen:
        // The reason comes from errno as the read left it, so no call that may change errno can go
        // before this line.
        case platform::DocumentRead::readFailed: return "not readable (" + std::string(std::strerror(errno)) + ")";
    }
    const std::string unusable = parseCustomTemperament(text, out, claimsFormat);
    if (unusable.empty()) {
        // The parser sees only text, so the path is filled in here, and only for a usable
        // document. A file the scan later drops for its duplicate id has been registered by then
        // too.
        out.path = file;
        // A temperament, saved again by the tuning window, never replaced by another file of the run.
        platform::noteDocument("the custom temperament ", file, kTemperamentKeeper);
    }
    return unusable;
}
}  // namespace

// Checks run from the format marker inwards, and the first failure returns. Fields of out are
// filled along the way, so after a refusal it may hold a new displayName or some new cents beside
// old values; use it only when the result is empty.
std::string parseCustomTemperament(std::string_view text, CustomTemperament& out, bool& claimsFormat) {
    claimsFormat = false;
    JsonValue root;
    try {
        root = parseJson(std::string(text));
    } catch (const std::exception& e) {
        return std::string("not readable as JSON (") + e.what() + ")";
    }
    if (!root.isObject()) return "not a JSON object";
    const JsonValue* format = root.find("format");
    const JsonValue* version = root.find("schemaVersion");
    const JsonValue* name = root.find("name");
    const JsonValue* cents = root.find("cents");
    if (format == nullptr || !format->isString() || format->text != kFormat)
        return "its \"format\" is not \"sonnarius-temperament\"";
    // From here on the document counts as a temperament, so each later refusal is reported by the
    // scan even for a file in the settings folder.
    claimsFormat = true;
    if (version == nullptr || !version->isNumber() || version->number != 1) return "its \"schemaVersion\" is not 1";
    if (name == nullptr || !name->isString() || name->text.empty() || name->text.size() > 256)
        return "its \"name\" is not a text of 1 to 256 bytes";
    out.displayName = utf8ToWideStrict(name->text);
    // The byte limit above bounds the stored name, this one the shown name. They differ for
    // non-ASCII text: 80 letters of two UTF-8 bytes each take 160 bytes and still fit both.
    const std::size_t units = utf16Length(out.displayName);
    if (units < 1 || units > 80) return "its \"name\" is not UTF-8 of 1 to 80 characters";
    // A name is shown on one line of a list: a line break in it would forge another entry.
    if (std::any_of(out.displayName.begin(), out.displayName.end(),
                    [](wchar_t c) { return c < 0x20 || (c >= 0x7F && c <= 0x9F) || c == 0x2028 || c == 0x2029; }))
        return "its \"name\" holds a control character";
    if (cents == nullptr || !cents->isArray() || cents->elements.size() != 12) return "it has not 12 \"cents\"";
    for (std::size_t i = 0; i < 12; ++i) {
        const JsonValue& c = cents->elements[i];
        // The finiteness test is needed beside the range test, since a NaN compares false with 100
        // and would pass. Both ends, -100 and 100, are accepted. The message counts from 1, so a
        // bad element 0 is reported as cent 1.
        if (!c.isNumber() || !std::isfinite(c.number) || std::fabs(c.number) > 100)
            return "cent " + std::to_string(i + 1) + " is not a number from -100 to 100";
        out.cents[i] = c.number;
    }
    // Must be set before the id is settled, because a document without an id derives it from
    // out.name.
    out.name = name->text;
    if (const JsonValue* id = root.find("id")) {
        // An id that is present but malformed refuses the document; the derived id stands in only
        // for a missing one.
        if (!id->isString() || !isCustomTemperamentId(id->text))
            return "its \"id\" is not \"custom-\" followed by a-z, 0-9 and '-' (8 to 72 bytes)";
        out.id = id->text;
    } else {
        out.id = customTemperamentId(out.name);
    }
    return {};
}

std::string customTemperamentId(std::string_view name) {
    std::string folded(name);
    // Only A to Z are folded, so "Meantone" and "MEANTONE" share an id, while names that differ in
    // the case of a non-ASCII letter get different ones. Changing the folding or the hash would
    // change the id of each document that stores none.
    for (char& c : folded) {
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    }
    return "custom-" + hex16(fnv1a64(folded));
}

bool isCustomTemperamentId(std::string_view id) {
    // Eight bytes are the seven of the prefix and at least one more. The length test comes first,
    // and a derived id has 7 + 16 = 23 bytes, well inside the range.
    if (id.size() < 8 || id.size() > 72 || id.substr(0, 7) != "custom-") return false;
    return std::all_of(id.begin(), id.end(),
                       [](char c) { return (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-'; });
}

fs::path temperamentFolderIn(const fs::path& settingsFolder) { return settingsFolder / platform::kept::temperamentFolder; }

std::vector<CustomTemperament> scanCustomTemperaments(const fs::path& settingsFolder, std::vector<std::string>* notes) {
    std::vector<CustomTemperament> list;
    const auto note = [&](const std::string& text) {
        if (notes != nullptr) notes->push_back(text);
    };
    // Counted across both folders and for entries of any kind, not just ".json" files.
    int entriesSeen = 0;
    bool complete = true;
    for (const fs::path& folder : {temperamentFolderIn(settingsFolder), settingsFolder}) {
        // In the temperament folder each unusable document is worth a note; in the settings folder
        // only one that claims the format is, apart from entries that are no regular file.
        const bool ownFolder = folder != settingsFolder;
        // The folder's documents in name order, so that which of two files with one id wins does not
        // depend on the order the system happens to list them in.
        std::vector<fs::path> files;
        std::error_code ec;
        fs::directory_iterator it(folder, ec);
        if (ec) {
            // A folder that does not exist counts as empty, and the scan goes on with the next
            // one.
            if (ec == std::errc::no_such_file_or_directory || ec == std::errc::not_a_directory) continue;
            note("custom temperaments: cannot list " + shownName(folder) + " (" + ec.message() + ")");
            return list;
        }
        for (; it != fs::directory_iterator(); it.increment(ec)) {
            if (ec) break;
            // The 513th entry trips this, so exactly 512 entries raise no note. The files gathered
            // before it are still read below.
            if (++entriesSeen > kMaxFolderEntries) break;
            const fs::directory_entry& entry = *it;
            if (entry.path().extension() != ".json") continue;
            std::error_code entryError;
            // This follows links, so a link to a regular file is accepted like the file itself.
            if (!entry.is_regular_file(entryError)) {
                // A link to nothing is a fault of that one entry and gets its own note below.
                // Other errors are handed to ec, which ends the listing and marks the scan
                // incomplete.
                if (entryError && entryError != std::errc::no_such_file_or_directory) {
                    ec = entryError;
                    break;
                }
                // Named, as every file skipped is (no document of the settings folder is anything but
                // a regular file): a FIFO would block a reader, a device never end.
                note("custom temperament skipped: " + shownName(entry.path()) + ": not a regular file (" +
                     notRegularFileKind(entry) + ")");
                continue;
            }
            files.push_back(entry.path());
        }
        if (ec) {
            note("custom temperaments: cannot list " + shownName(folder) + " (" + ec.message() + ")");
            complete = false;
        }
        std::sort(files.begin(), files.end());
        for (const fs::path& file : files) {
            std::error_code sizeError;
            const std::uintmax_t size = fs::file_size(file, sizeError);
            if (sizeError) {
                // The file went away between listing and reading, so it is passed over without a
                // note.
                if (sizeError == std::errc::no_such_file_or_directory) continue;
                note("custom temperaments: cannot read " + shownName(file) + " (" + sizeError.message() + ")");
                complete = false;
                break;
            }
            // Tested before opening, so large documents of the settings folder are not read at
            // all. Whether they claim the format is then unknown, and they are skipped silently
            // there.
            if (size > kMaxFileBytes) {
                if (ownFolder) note("custom temperament skipped: " + shownName(file) + ": larger than 16384 bytes");
                continue;
            }
            CustomTemperament t;
            bool claimsFormat = false;
            const std::string unusable = readTemperamentFile(file, t, claimsFormat);
            if (!unusable.empty()) {
                if (ownFolder || claimsFormat) note("custom temperament skipped: " + shownName(file) + ": " + unusable);
                continue;
            }
            // The list already holds the entries of the earlier folder and earlier names, so
            // whatever is found here takes precedence. The pointer is used only before the next
            // push_back, which could move the elements.
            if (const CustomTemperament* first = findCustomTemperament(list, t.id)) {
                note("custom temperament " + t.id + ": " + shownName(first->path) + " is used and " + shownName(file) +
                     " skipped (one id, two files: " +
                     (first->path.parent_path() == file.parent_path()
                          ? "the first file name in byte order wins)"
                          : "the temperaments folder comes before the settings folder)"));
                continue;
            }
            list.push_back(std::move(t));
        }
        // Either an error or the entry limit in the first folder keeps the second from being
        // visited.
        if (!complete || entriesSeen > kMaxFolderEntries) break;
    }
    if (entriesSeen > kMaxFolderEntries)
        note("custom temperaments: only the first 512 folder entries were looked at");
    if (!complete) return list;  // unsorted, as a scan that ended early always was
    // Compares the UTF-8 bytes of the names, so capitals come before small ASCII letters. Entries
    // with different ids but the same name have no fixed order between them.
    std::sort(list.begin(), list.end(),
              [](const CustomTemperament& a, const CustomTemperament& b) { return a.name < b.name; });
    return list;
}

// The pointer refers into the given list and is valid only while that list is neither changed nor
// destroyed.
const CustomTemperament* findCustomTemperament(const std::vector<CustomTemperament>& list, std::string_view id) {
    for (const CustomTemperament& t : list) {
        if (t.id == id) return &t;
    }
    return nullptr;
}

std::string formatCustomTemperament(const CustomTemperament& entry) {
    std::string out = "{\n";
    out += "  \"format\": \"sonnarius-temperament\",\n";
    out += "  \"schemaVersion\": 1,\n";
    // The id is written out although it could be derived, so that an entry keeps its id when its
    // name is changed. The displayName is left out because parsing rebuilds it from the name.
    out += "  \"id\": \"" + escapeJsonString(entry.id) + "\",\n";
    out += "  \"name\": \"" + escapeJsonString(entry.name) + "\",\n";
    out += "  \"cents\": [";
    for (std::size_t i = 0; i < entry.cents.size(); ++i) {
        if (i > 0) out += ", ";
        out += formatGeneral(entry.cents[i], 12);
    }
    out += "]\n}\n";
    return out;
}

platform::AtomicWriteResult writeCustomTemperament(const CustomTemperament& entry) {
    std::error_code ec;
    // A bare file name has no parent and needs no folder. A folder that already exists leaves ec
    // clear.
    if (entry.path.has_parent_path()) fs::create_directories(entry.path.parent_path(), ec);
    if (entry.path.empty() || ec) {
        // No file can be made where the folder cannot: the creation's step, with the system's reason.
        platform::AtomicWriteResult failed;
        failed.failedStep = platform::AtomicWriteStep::Create;
        // An empty path never reaches the folder creation, so ec holds nothing and ENOENT stands
        // in as the error.
        failed.systemError = entry.path.empty() ? ENOENT : ec.value();
        failed.error = "cannot create the folder of " + shownName(entry.path) + ": " + std::strerror(failed.systemError);
        return failed;
    }
    return platform::writeFileAtomicallyByStep(entry.path, formatCustomTemperament(entry),
                                               platform::OutputOptions{{}, kTemperamentKeeper});
}

}  // namespace sonnarius::settings
