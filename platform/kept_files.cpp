#include "platform/kept_files.h"

#include <sys/stat.h>

#include <algorithm>
#include <system_error>

#include "platform/same_place.h"
#include "platform/settings_folder.h"

namespace sonnarius::platform {

namespace fs = std::filesystem;

bool KeptFile::writableBy(std::string_view keeper) const {
    return !keeper.empty() && std::find(keepers.begin(), keepers.end(), keeper) != keepers.end();
}

namespace {

// How many entries a look through a kept folder takes at most: the settings folder holds a few
// documents per organ, so a folder past this is no settings folder of ours to search further.
constexpr int kMostEntries = 10000;

bool hasEnds(std::string_view name, std::string_view prefix, std::string_view end) {
    return name.size() > prefix.size() + end.size() && name.starts_with(prefix) && name.ends_with(end);
}

// `path` relative to `folder` (both where their names lead) when it lies there or below; "." for
// the folder itself; nothing otherwise.
std::optional<fs::path> below(const fs::path& path, const fs::path& folder) {
    const std::string& inner = path.native();
    std::string outer = folder.native();
    if (inner.empty() || outer.empty()) return std::nullopt;
    if (inner == outer) return fs::path(".");
    if (outer.back() != '/') outer += '/';
    if (inner.compare(0, outer.size(), outer) != 0) return std::nullopt;
    return fs::path(inner.substr(outer.size()));
}

KeptFile makeKept(std::string what, const fs::path& path, std::string keptBy, std::vector<std::string_view> keepers) {
    return KeptFile{std::move(what), path, std::move(keptBy), std::move(keepers)};
}

// What `relative` is in the settings folder.
std::optional<KeptFile> inSettingsFolder(const fs::path& relative, const fs::path& path) {
    std::vector<std::string> parts;
    for (const fs::path& part : relative) parts.push_back(part.string());
    if (parts.empty() || parts == std::vector<std::string>{"."})
        return makeKept("the settings folder ", path, "the player's and the launcher's saves", {});
    const std::string& name = parts.front();
    if (name == kept::temperamentFolder)
        return makeKept(parts.size() == 1 ? "the custom temperaments' folder " : "the custom temperament ", path,
                    "the player's temperament save", {keeper::customTemperament});
    if (name == kept::launcherFolder) {
        if (parts.size() == 1) return makeKept("the launcher's folder ", path, "the launcher's settings save", {});
        if (parts.size() == 2 && parts[1] == kept::launcherSettings)
            return makeKept("the launcher's settings ", path, "the launcher's settings save", {keeper::launcherSettings});
        return std::nullopt;
    }
    if (parts.size() != 1) return std::nullopt;
    if (name == kept::startupCacheSecret)
        return makeKept("the startup cache secret ", path, "the player's startup cache", {keeper::startupCache});
    if (hasEnds(name, kept::setterPointerPrefix, kept::setterPointerEnd))
        return makeKept("the setter's last-profile file ", path, "the player's setter", {keeper::registrationProfile});
    if (hasEnds(name, kept::preferencesPrefix, kept::profileEnd))
        return makeKept("the organ's preferences ", path, "the player's preference save", {keeper::preferences});
    if (hasEnds(name, "", kept::voicingProfileEnd))
        return makeKept("the voicing profile ", path, "the player's voicing profile save", {keeper::voicingProfile});
    if (hasEnds(name, kept::setterFilePrefix, kept::setterFileEnd))
        return makeKept("the setter file ", path, "the organ's design tool", {});
    // A profile a window saved where its file dialog opens (registration aids, voicing), or a
    // temperament of the older place.
    if (hasEnds(name, "", kept::profileEnd))
        return makeKept("the profile ", path, "the player's profile saves",
                    {keeper::registrationProfile, keeper::voicingProfile, keeper::customTemperament});
    return std::nullopt;
}

// What `relative` is in the cache folder.
std::optional<KeptFile> inCacheFolder(const fs::path& relative, const fs::path& path) {
    const std::string name = relative.string();
    if (name == ".") return makeKept("the cache folder ", path, "the player's startup cache", {});
    if (name == kept::startupCacheWav || name == kept::startupCacheWax)
        return makeKept("the startup cache ", path, "the player's startup cache", {keeper::startupCache});
    return std::nullopt;
}

struct KeptFolder {
    fs::path leads;
    bool settings = false;
};

// The settings and cache folders, where their names lead.
std::vector<KeptFolder> keptFolders() {
    std::vector<KeptFolder> folders;
    if (fs::path settings = whereNameLeads(settingsDirectory()); !settings.empty()) folders.push_back({settings, true});
    if (fs::path cache = whereNameLeads(cacheDirectory()); !cache.empty()) folders.push_back({cache, false});
    return folders;
}

// The kept file at `leads` (a name followed to where it leads).
std::optional<KeptFile> keptByName(const fs::path& leads, const std::vector<KeptFolder>& folders) {
    for (const KeptFolder& folder : folders) {
        const std::optional<fs::path> relative = below(leads, folder.leads);
        if (!relative) continue;
        if (auto found = folder.settings ? inSettingsFolder(*relative, leads) : inCacheFolder(*relative, leads))
            return found;
    }
    return std::nullopt;
}

// Every kept file in `folder` from `from` (the folder or a folder in it) down, as `visit` takes
// them, until it returns true. The settings folder keeps its files at its top and one level down
// (the temperaments, the launcher's folder), the cache folder at its top: no other folder is
// entered, and a link is never followed.
template <typename Visit>
bool forEachKeptFile(const KeptFolder& folder, const fs::path& from, Visit&& visit) {
    int seen = 0;
    std::error_code ec;
    fs::recursive_directory_iterator it(from, fs::directory_options::skip_permission_denied, ec);
    for (; !ec && it != fs::recursive_directory_iterator(); it.increment(ec)) {
        if (++seen > kMostEntries) return false;
        const std::optional<fs::path> relative = below(it->path(), folder.leads);
        if (!relative) continue;
        const auto depth = std::distance(relative->begin(), relative->end());
        const std::string top = relative->begin()->string();
        if (!folder.settings || depth >= 2 || (top != kept::temperamentFolder && top != kept::launcherFolder))
            it.disable_recursion_pending();
        auto found = folder.settings ? inSettingsFolder(*relative, it->path()) : inCacheFolder(*relative, it->path());
        if (found && visit(*found, it->path())) return true;
    }
    return false;
}

}  // namespace

std::optional<KeptFile> keptFileAt(const fs::path& target) {
    if (target.empty()) return std::nullopt;
    const std::vector<KeptFolder> folders = keptFolders();
    if (folders.empty()) return std::nullopt;
    if (auto found = keptByName(whereNameLeads(target), folders)) return found;
    // Another name of a kept file (a hard link) writes it too where the write goes into the file
    // (an append, a device's open): the kept files are looked at only for a file of several names.
    struct stat st {};
    if (::stat(target.c_str(), &st) != 0 || !S_ISREG(st.st_mode) || st.st_nlink < 2) return std::nullopt;
    std::optional<KeptFile> same;
    for (const KeptFolder& folder : folders) {
        const bool found = forEachKeptFile(folder, folder.leads, [&](const KeptFile& file, const fs::path& path) {
            struct stat other {};
            if (::lstat(path.c_str(), &other) != 0 || other.st_dev != st.st_dev || other.st_ino != st.st_ino)
                return false;
            same = file;
            return true;
        });
        if (found) break;
    }
    return same;
}

std::optional<KeptFile> keptFileWithin(const fs::path& folder) {
    const fs::path leads = whereNameLeads(folder);
    if (leads.empty()) return std::nullopt;
    const std::vector<KeptFolder> folders = keptFolders();
    for (const KeptFolder& place : folders) {
        std::error_code ec;
        if (!fs::is_directory(place.leads, ec)) continue;
        // The kept folder itself lies there: swapped away with it.
        if (below(place.leads, leads)) return keptByName(place.leads, folders);
    }
    std::optional<KeptFile> first;
    for (const KeptFolder& place : folders) {
        if (!below(leads, place.leads)) continue;
        if (forEachKeptFile(place, leads, [&](const KeptFile& file, const fs::path&) {
                first = file;
                return true;
            }))
            break;
    }
    return first;
}

}  // namespace sonnarius::platform
