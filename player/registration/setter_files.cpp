/*
 * Names, reads and writes the setter's files in the settings folder. The design tool's file is
 * accepted only when readMarkers finds nothing wrong with its format, organ, version and markers;
 * a profile's text is passed through without looking at what it says. Failures are reported as a
 * text or in a result's fields, where an empty reason means success. Saving runs in a fixed order
 * of folder, profile and pointer, so the pointer is written only once the profile it names is in
 * place.
 */
#include "player/registration/setter_files.h"
#include "common/document_text.h"
#include "common/shown_name.h"

#include <set>
#include <string_view>
#include <system_error>

#include "common/identifier.h"
#include "platform/run_files.h"
#include "platform/atomic_file.h"
#include "platform/regular_file.h"
#include "player/base/file_contents.h"
#include "player/organ/organ_file_tag.h"
#include "player/settings/preferences_document.h"

namespace sonnarius::registration {

namespace {

// 8 times 2^20 bytes, shared by the setter file and the profile reader. The profile message
// derives its figure from this constant.
constexpr std::size_t kMaxSetterFileBytes = 8'388'608;
// The refusal text in readMarkers spells out 1024, so both must change together.
constexpr std::size_t kMaxMarkerBytes = 1024;
// Seven digits reach at most 9999999, which fits an int32 and lets markerNumber do without an
// overflow check.
constexpr std::size_t kMaxMarkerDigits = 7;

bool allDigits(std::string_view text) {
    // Refusing the empty text also refuses a bare "marker." key and an empty piece in the marker
    // order.
    if (text.empty() || text.size() > kMaxMarkerDigits) return false;
    for (char c : text)
        if (c < '0' || c > '9') return false;
    return true;
}

// Takes only text that allDigits has accepted. Leading zeros vanish: "042" goes 0, 4, 42.
std::int32_t markerNumber(std::string_view digits) {
    std::int32_t n = 0;
    for (char c : digits) n = n * 10 + (c - '0');  // at most 7 digits: no overflow
    return n;
}

// A missing key reads as the empty string, so a caller that must tell missing from wrong uses
// mismatch for its message.
std::string flatMapValue(const std::map<std::string, std::string>& values, const std::string& key) {
    const auto it = values.find(key);
    return it == values.end() ? std::string() : it->second;
}

// Why a key that must hold `wanted` does not.
std::string mismatch(const std::map<std::string, std::string>& values, const std::string& key,
                     const std::string& wanted) {
    const auto it = values.find(key);
    if (it == values.end()) return "\"" + key + "\" is missing";
    std::string found = it->second.substr(0, 64);  // a message line, not a copy of the file
    // Control bytes such as a line feed become spaces, which keeps the message on one line. The
    // cast matters where char is signed: bytes above 0x7F would be negative and be blanked as
    // well.
    for (char& c : found)
        if (static_cast<unsigned char>(c) < 0x20) c = ' ';
    return "\"" + key + "\" is \"" + found + "\", not \"" + wanted + "\"";
}

// The record of a setter file's text, or the reason it is none.
std::string readMarkers(const std::string& text, const std::string& organId, const std::string& organVersion,
                        SetterMarkers& record) {
    if (text.empty()) return "the file is empty";
    std::map<std::string, std::string> values;
    try {
        values = settings::parseFlatStringMap(text);  // also refuses \u escapes above 0x7F
    } catch (const std::exception& e) {
        return std::string("not a flat JSON object of strings: ") + e.what();
    }
    // Format and schema are tested before the organ, so a file of another kind is reported as that
    // and not as another organ's.
    if (flatMapValue(values, "format") != "sonnarius-setter-markers")
        return mismatch(values, "format", "sonnarius-setter-markers");
    if (flatMapValue(values, "schemaVersion") != "2") return mismatch(values, "schemaVersion", "2");
    if (flatMapValue(values, "organId") != organId) return "belongs to another organ (" + mismatch(values, "organId", organId) + ")";
    if (flatMapValue(values, "organVersion") != organVersion)
        return "written for another version of the organ (\"organVersion\" differs)";
    if (flatMapValue(values, "setterProfile").empty()) return "\"setterProfile\" is missing or empty";
    for (const auto& [key, value] : values) {
        // The prefix has 7 characters, so a shorter key cannot match and substr(7) stays in range.
        // "markerOrder" is passed over because its seventh character is not a dot, while a bare
        // "marker." goes on and is refused for having no digits.
        if (key.size() <= 6 || key.rfind("marker.", 0) != 0) continue;
        const std::string_view digits = std::string_view(key).substr(7);
        if (!allDigits(digits)) return "\"" + key + "\" is not a marker number of 1 to 7 digits";
        if (value.size() > kMaxMarkerBytes) return "\"" + key + "\" is longer than 1024 bytes";
        // "marker.1" and "marker.01" name one marker twice.
        if (!record.markers.emplace(markerNumber(digits), value).second) return "\"" + key + "\" names a marker twice";
    }
    const std::string order = flatMapValue(values, "markerOrder");
    if (order.empty()) {
        // Without an order the markers follow their numbers, since the map iterates in ascending
        // order.
        for (const auto& [number, marker] : record.markers) record.markerOrder.push_back(number);
    } else {
        std::set<std::int32_t> seen;
        std::size_t start = 0;
        for (;;) {
            // Each turn takes the piece up to the next comma. For "3,1" the first piece is "3" and
            // start becomes 2, then "1" is the last. A trailing comma, as in "3,", sets start to
            // the text's length, which substr allows, and the empty piece is refused. Spaces are
            // refused too.
            const std::size_t comma = order.find(',', start);
            const std::string_view piece = std::string_view(order).substr(
                start, comma == std::string::npos ? std::string::npos : comma - start);
            if (!allDigits(piece)) return "\"markerOrder\" holds \"" + std::string(piece) + "\", not a marker number";
            const std::int32_t number = markerNumber(piece);
            if (record.markers.count(number) == 0) return "\"markerOrder\" names marker " + std::string(piece) + ", which is not there";
            if (!seen.insert(number).second) return "\"markerOrder\" names marker " + std::string(piece) + " twice";
            record.markerOrder.push_back(number);
            if (comma == std::string::npos) break;
            start = comma + 1;
        }
        // Every number in seen is a known marker and none repeats, so equal sizes prove that the
        // order names each marker exactly once.
        if (seen.size() != record.markers.size()) return "\"markerOrder\" leaves markers out";
    }
    record.organId = organId;
    record.organVersion = organVersion;
    record.setterProfile = flatMapValue(values, "setterProfile");
    return {};
}

}  // namespace

std::filesystem::path setterFilePath(const std::filesystem::path& settingsDirectory, const std::string& organId) {
    std::string id = organId.empty() ? std::string("organ") : organId;
    // Works byte by byte, so a character of two UTF-8 bytes gives two underscores. The ids "a b"
    // and "a.b" share one file name; the organId check on reading tells the files apart.
    for (char& c : id) {
        const bool keep =
            (c >= '0' && c <= '9') || (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || c == '_' || c == '-';
        if (!keep) c = '_';
    }
    return settingsDirectory / (std::string(platform::kept::setterFilePrefix) + id + std::string(platform::kept::setterFileEnd));
}

std::filesystem::path setterPointerPath(const std::filesystem::path& settingsDirectory, const std::string& organId) {
    // The tag is computed from the id as given, not from its sanitised form, which is what keeps
    // ids apart that sanitise alike.
    return settingsDirectory /
           (std::string(platform::kept::setterPointerPrefix) + sanitizeIdentifier(organId) + "-" +
            organ::organFileTag(organId) + std::string(platform::kept::setterPointerEnd));
}

bool readSetterMarkers(const std::filesystem::path& path, const std::string& organId,
                       const std::string& organVersion, SetterMarkers& out, std::string* reason) {
    std::string why;
    // May already hold some markers when a later check fails, so it is moved to the caller only at
    // the end and a refusal leaves `out` as it was.
    SetterMarkers record;
    try {
        // Read as every document is: never waits on a FIFO, never reads a device.
        why = readMarkers(base::readDocument(path, kMaxSetterFileBytes, base::DocumentOrigin::diskOnly), organId,
                          organVersion, record);
    } catch (const base::DocumentRefused& e) {
        why = e.why();
    } catch (const std::exception& e) {
        why = e.what();
    }
    // Set on success as well, which clears a reason left from an earlier call.
    if (reason != nullptr) *reason = why;
    if (!why.empty()) return false;
    out = std::move(record);
    return true;
}

std::string readSetterProfileFile(const std::filesystem::path& path, std::string& text) {
    switch (platform::readTextDocument(path, kMaxSetterFileBytes, text)) {
        case platform::DocumentRead::ok:
            // Saved again by the person as a profile, never replaced by another file of the run.
            platform::noteDocument("the setter profile ", path, kRegistrationProfileKeeper);
            return {};
        case platform::DocumentRead::cannotOpen: return "cannot open the setter profile " + shownName(path);
        case platform::DocumentRead::notRegular:
            return "the setter profile " + shownName(path) + " is not a regular file";
        case platform::DocumentRead::tooLarge:
            return "the setter profile " + shownName(path) + " is larger than " +
                   std::to_string(kMaxSetterFileBytes >> 20) + " MiB";
        case platform::DocumentRead::otherEncoding:
            // Here the text serves to word the refusal, so a caller may treat it as a profile only
            // when the returned string is empty.
            return "the setter profile " + shownName(path) + " " + documentEncodingRefusal(text);
        case platform::DocumentRead::readFailed: break;
    }
    return "cannot read the setter profile " + shownName(path);
}

platform::AtomicWriteResult writeSetterPointer(const std::filesystem::path& pointerPath,
                                               const std::filesystem::path& profile) {
    // The path is the whole content of the pointer file; no line end is added.
    return platform::writeFileAtomicallyByStep(pointerPath, profile.string(),
                                               platform::OutputOptions{{}, kRegistrationProfileKeeper});
}

SetterSaveResult writeSetterProfileFile(const std::filesystem::path& path, const std::string& text,
                                        const std::filesystem::path& pointerPath) {
    SetterSaveResult result;
    std::error_code ec;
    // A bare file name has no parent and skips this step. A folder that already exists is no
    // error.
    if (path.has_parent_path()) std::filesystem::create_directories(path.parent_path(), ec);
    if (ec) {
        result.message = "Cannot create the folder of " + shownName(path) + ": " + ec.message();
        result.failed = SetterSaveResult::Failed::folder;
        result.write.systemError = ec.value();
        return result;
    }
    result.write = platform::writeFileAtomicallyByStep(path, text, platform::OutputOptions{{}, kRegistrationProfileKeeper});
    result.message = result.write.error;
    if (!result.message.empty()) {
        result.failed = SetterSaveResult::Failed::profile;
        return result;
    }
    // Set before the pointer is tried, so a pointer failure still reports a saved profile. Callers
    // must test `saved`, not whether the message is empty.
    result.saved = true;
    if (pointerPath.empty()) return result;
    // Replaces the profile's write result: from here `write` describes the pointer file.
    result.write = writeSetterPointer(pointerPath, path);
    if (!result.write.error.empty()) {
        result.message = "The setter profile was saved, but the last-profile file was not: " + result.write.error;
        result.failed = SetterSaveResult::Failed::pointer;
    }
    return result;
}

}  // namespace sonnarius::registration
