#include "player/registration/setter_files.h"

#include <fstream>
#include <set>
#include <string_view>
#include <system_error>

#include "common/identifier.h"
#include "common/json_parser.h"
#include "platform/atomic_file.h"
#include "player/organ/organ_file_tag.h"

namespace sonnarius::registration {

namespace {

constexpr std::uintmax_t kMaxSetterFileBytes = 8'388'608;
constexpr std::size_t kMaxMarkerBytes = 1024;
constexpr std::size_t kMaxMarkerDigits = 7;

bool allDigits(std::string_view text) {
    if (text.empty() || text.size() > kMaxMarkerDigits) return false;
    for (char c : text)
        if (c < '0' || c > '9') return false;
    return true;
}

std::int32_t markerNumber(std::string_view digits) {
    std::int32_t n = 0;
    for (char c : digits) n = n * 10 + (c - '0');  // at most 7 digits: no overflow
    return n;
}

bool readWhole(const std::filesystem::path& path, std::string& text) {
    std::error_code ec;
    const std::uintmax_t size = std::filesystem::file_size(path, ec);
    if (ec || size == 0 || size > kMaxSetterFileBytes) return false;
    std::ifstream in(path, std::ios::binary);
    if (!in) return false;
    text.resize(static_cast<std::size_t>(size));
    in.read(text.data(), static_cast<std::streamsize>(text.size()));
    return static_cast<std::uintmax_t>(in.gcount()) == size;
}

// The file's keys and values; false unless it is one object whose values are all strings.
bool flatStringMap(const std::string& text, std::map<std::string, std::string>& values) {
    JsonValue root;
    try {
        root = parseJson(text);  // refuses duplicate keys
    } catch (const std::exception&) {
        return false;
    }
    if (!root.isObject()) return false;
    for (const auto& [key, value] : root.members) {
        if (!value.isString()) return false;
        values.emplace(key, value.text);
    }
    return true;
}

std::string flatMapValue(const std::map<std::string, std::string>& values, const std::string& key) {
    const auto it = values.find(key);
    return it == values.end() ? std::string() : it->second;
}

}  // namespace

std::filesystem::path setterFilePath(const std::filesystem::path& settingsDirectory, const std::string& organId) {
    std::string id = organId.empty() ? std::string("organ") : organId;
    for (char& c : id) {
        const bool keep =
            (c >= '0' && c <= '9') || (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || c == '_' || c == '-';
        if (!keep) c = '_';
    }
    return settingsDirectory / ("setter-" + id + ".snsetter.json");
}

std::filesystem::path setterPointerPath(const std::filesystem::path& settingsDirectory, const std::string& organId) {
    return settingsDirectory /
           ("setter-last-" + sanitizeIdentifier(organId) + "-" + organ::organFileTag(organId) + ".txt");
}

bool readSetterMarkers(const std::filesystem::path& path, const std::string& organId,
                       const std::string& organVersion, SetterMarkers& out) {
    std::string text;
    std::map<std::string, std::string> values;
    if (!readWhole(path, text) || !flatStringMap(text, values)) return false;
    if (flatMapValue(values, "format") != "sonnarius-setter-markers" || flatMapValue(values, "schemaVersion") != "2" ||
        flatMapValue(values, "organId") != organId || flatMapValue(values, "organVersion") != organVersion ||
        flatMapValue(values, "setterProfile").empty()) {
        return false;
    }
    SetterMarkers record;
    for (const auto& [key, value] : values) {
        if (key.size() <= 6 || key.rfind("marker.", 0) != 0) continue;
        const std::string_view digits = std::string_view(key).substr(7);
        if (!allDigits(digits) || value.size() > kMaxMarkerBytes) return false;
        // "marker.1" and "marker.01" name one marker twice.
        if (!record.markers.emplace(markerNumber(digits), value).second) return false;
    }
    const std::string order = flatMapValue(values, "markerOrder");
    if (order.empty()) {
        for (const auto& [number, marker] : record.markers) record.markerOrder.push_back(number);
    } else {
        std::set<std::int32_t> seen;
        std::size_t start = 0;
        for (;;) {
            const std::size_t comma = order.find(',', start);
            const std::string_view piece = std::string_view(order).substr(
                start, comma == std::string::npos ? std::string::npos : comma - start);
            if (!allDigits(piece)) return false;
            const std::int32_t number = markerNumber(piece);
            if (record.markers.count(number) == 0 || !seen.insert(number).second) return false;
            record.markerOrder.push_back(number);
            if (comma == std::string::npos) break;
            start = comma + 1;
        }
        if (seen.size() != record.markers.size()) return false;
    }
    record.organId = organId;
    record.organVersion = organVersion;
    record.setterProfile = flatMapValue(values, "setterProfile");
    out = std::move(record);
    return true;
}

SetterSaveResult writeSetterProfileFile(const std::filesystem::path& path, const std::string& text,
                                        const std::filesystem::path& pointerPath) {
    SetterSaveResult result;
    std::error_code ec;
    if (path.has_parent_path()) std::filesystem::create_directories(path.parent_path(), ec);
    if (ec) {
        result.message = "Cannot create the folder of " + path.string() + ": " + ec.message();
        return result;
    }
    result.message = platform::writeFileAtomically(path, text);
    if (!result.message.empty()) return result;
    result.saved = true;
    if (pointerPath.empty()) return result;
    const std::string pointer = platform::writeFileAtomically(pointerPath, path.string());
    if (!pointer.empty()) result.message = "The setter profile was saved, but the last-profile file was not: " + pointer;
    return result;
}

}  // namespace sonnarius::registration
