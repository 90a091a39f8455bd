#include "player/settings/custom_temperament.h"

#include <algorithm>
#include <cmath>
#include <system_error>

#include "common/fnv1a.h"
#include "common/identifier.h"
#include "common/json_escape.h"
#include "common/json_parser.h"
#include "common/number_text.h"
#include "platform/atomic_file.h"
#include "platform/text.h"
#include "player/base/file_contents.h"

namespace sonnarius::settings {

namespace fs = std::filesystem;

namespace {
constexpr std::string_view kFormat = "sonnarius-temperament";
constexpr std::uintmax_t kMaxFileBytes = 16384;
constexpr int kMaxFolderEntries = 512;

// The entry of one document, or false when the file is unusable.
bool readTemperamentFile(const fs::path& file, CustomTemperament& out) {
    JsonValue root;
    try {
        root = parseJson(base::readFileContents(file));
    } catch (const std::exception&) {
        return false;
    }
    if (!root.isObject()) return false;
    const JsonValue* format = root.find("format");
    const JsonValue* version = root.find("schemaVersion");
    const JsonValue* name = root.find("name");
    const JsonValue* cents = root.find("cents");
    if (format == nullptr || !format->isString() || format->text != kFormat) return false;
    if (version == nullptr || !version->isNumber() || version->number != 1) return false;
    if (name == nullptr || !name->isString() || name->text.empty() || name->text.size() > 256) return false;
    if (cents == nullptr || !cents->isArray() || cents->elements.size() != 12) return false;
    out.displayName = utf8ToWideStrict(name->text);
    const std::size_t units = utf16Length(out.displayName);
    if (units < 1 || units > 80) return false;
    for (std::size_t i = 0; i < 12; ++i) {
        const JsonValue& c = cents->elements[i];
        if (!c.isNumber() || !std::isfinite(c.number) || std::fabs(c.number) > 100) return false;
        out.cents[i] = c.number;
    }
    out.name = name->text;
    if (const JsonValue* id = root.find("id")) {
        if (!id->isString() || !isCustomTemperamentId(id->text)) return false;
        out.id = id->text;
    } else {
        out.id = customTemperamentId(out.name);
    }
    out.path = file;
    return true;
}
}  // namespace

std::string customTemperamentId(std::string_view name) {
    std::string folded(name);
    for (char& c : folded) {
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    }
    return "custom-" + hex16(fnv1a64(folded));
}

bool isCustomTemperamentId(std::string_view id) {
    if (id.size() < 8 || id.size() > 72 || id.substr(0, 7) != "custom-") return false;
    return std::all_of(id.begin(), id.end(),
                       [](char c) { return (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-'; });
}

fs::path temperamentFolderIn(const fs::path& settingsFolder) { return settingsFolder / "temperaments"; }

std::vector<CustomTemperament> scanCustomTemperaments(const fs::path& settingsFolder) {
    std::vector<CustomTemperament> list;
    int entriesSeen = 0;
    for (const fs::path& folder : {temperamentFolderIn(settingsFolder), settingsFolder}) {
        std::error_code ec;
        fs::directory_iterator it(folder, ec);
        if (ec) {
            if (ec == std::errc::no_such_file_or_directory || ec == std::errc::not_a_directory) continue;
            return list;
        }
        for (; it != fs::directory_iterator(); it.increment(ec)) {
            if (ec) return list;
            if (++entriesSeen > kMaxFolderEntries) break;
            const fs::directory_entry& entry = *it;
            std::error_code entryError;
            if (!entry.is_regular_file(entryError) || entry.path().extension() != ".json") {
                if (entryError && entryError != std::errc::no_such_file_or_directory) return list;
                continue;
            }
            const std::uintmax_t size = entry.file_size(entryError);
            if (entryError) {
                if (entryError == std::errc::no_such_file_or_directory) continue;
                return list;
            }
            if (size > kMaxFileBytes) continue;
            CustomTemperament t;
            if (!readTemperamentFile(entry.path(), t)) continue;
            if (findCustomTemperament(list, t.id) != nullptr) continue;
            list.push_back(std::move(t));
        }
        if (ec) return list;
        if (entriesSeen > kMaxFolderEntries) break;
    }
    std::sort(list.begin(), list.end(),
              [](const CustomTemperament& a, const CustomTemperament& b) { return a.name < b.name; });
    return list;
}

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

bool writeCustomTemperament(const CustomTemperament& entry) {
    if (entry.path.empty()) return false;
    std::error_code ec;
    if (entry.path.has_parent_path()) {
        fs::create_directories(entry.path.parent_path(), ec);
        if (ec) return false;
    }
    return platform::writeFileAtomically(entry.path, formatCustomTemperament(entry)).empty();
}

}  // namespace sonnarius::settings
