/*
 * Chooses the folders for settings and for the cache from environment variables, and makes folders
 * on request. settingsChoice() settles the settings folder together with the name of its source,
 * and the functions that return the folder, name its source or make it all go through that choice,
 * so path and message agree while the environment stays the same. Nothing is remembered: the
 * environment is read again on each call. Failures to make a folder come back as text, with an
 * empty string for success.
 */
#include "platform/settings_folder.h"
#include "common/shown_name.h"

#include <sys/stat.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "platform/file_kind.h"

namespace sonnarius {

namespace {
const char* usableEnv(const char* name) {
    // The pointer belongs to the environment, and a later change there may invalidate it, so
    // callers copy the value into a path or string before they return.
    const char* value = std::getenv(name);
    if (value == nullptr || *value == '\0' || std::strlen(value) > 32767) return nullptr;
    return value;
}

// The base-directory rules take only absolute paths; a relative one counts as unset.
const char* absoluteEnv(const char* name) {
    const char* value = usableEnv(name);
    return value != nullptr && *value == '/' ? value : nullptr;
}

std::filesystem::path currentFolder() {
    std::error_code ec;
    std::filesystem::path cwd = std::filesystem::current_path(ec);
    // The error_code form does not throw; when the current folder cannot be found, "." still gives
    // a usable relative path.
    return ec ? std::filesystem::path(".") : cwd;
}

struct Choice {
    std::filesystem::path folder;
    // Points to a string literal, so settingsDirectorySource() can return it after the Choice
    // itself is gone.
    const char* source;
};

Choice settingsChoice() {
    if (const char* appData = usableEnv("APPDATA")) return {std::filesystem::path(appData) / "Sonnarius", "APPDATA"};
    if (const char* xdg = absoluteEnv("XDG_CONFIG_HOME"))
        return {std::filesystem::path(xdg) / "Sonnarius", "XDG_CONFIG_HOME"};
    if (const char* home = usableEnv("HOME")) return {std::filesystem::path(home) / ".config" / "Sonnarius", "HOME"};
    return {currentFolder() / "Sonnarius", "the current folder"};
}
}  // namespace

std::filesystem::path settingsDirectory() { return settingsChoice().folder; }

const char* settingsDirectorySource() { return settingsChoice().source; }

std::filesystem::path cacheDirectory() {
    if (const char* xdg = absoluteEnv("XDG_CACHE_HOME")) return std::filesystem::path(xdg) / "Sonnarius";
    if (const char* home = usableEnv("HOME")) return std::filesystem::path(home) / ".cache" / "Sonnarius";
    return currentFolder() / "Sonnarius-cache";
}

std::vector<std::string> ignoredFolderVariables() {
    std::vector<std::string> lines;
    const auto note = [&lines](const char* name, const char* what, const std::filesystem::path& used) {
        const char* value = usableEnv(name);
        // Unset, empty and overlong values pass silently; only a relative one, such as
        // XDG_CACHE_HOME=cache, gets a line.
        if (value == nullptr || *value == '/') return;
        lines.push_back(std::string(name) + "=" + value + " is ignored: not an absolute path (" + what + ": " +
                        shownName(used) + ")");
    };
    // Only where it decided: APPDATA, when set, comes before XDG_CONFIG_HOME.
    if (usableEnv("APPDATA") == nullptr) note("XDG_CONFIG_HOME", "settings folder", settingsDirectory());
    note("XDG_CACHE_HOME", "cache folder", cacheDirectory());
    return lines;
}

std::string makeFolder(const std::filesystem::path& folder) {
    // From the top down, so that the message names the first part that is no folder.
    std::filesystem::path part;
    // "/a/b" is tried as "/", then "/a", then "/a/b".
    for (const std::filesystem::path& element : folder) {
        part /= element;
        struct stat st {};
        // stat follows links, so a link to a folder counts as one.
        if (::stat(part.c_str(), &st) == 0) {
            if (S_ISDIR(st.st_mode)) continue;
            return shownName(part) + " is " + platform::fileKindText(st.st_mode) + ", not a folder";
        }
        if (errno != ENOENT) return shownName(part) + " cannot be looked at: " + std::strerror(errno);
        // EEXIST is let through because another process may make the part between stat and mkdir.
        // The process's umask narrows the mode 0777.
        if (::mkdir(part.c_str(), 0777) != 0 && errno != EEXIST)
            return shownName(part) + " cannot be made: " + std::strerror(errno);
    }
    return {};
}

std::string makeSettingsDirectory() {
    const Choice choice = settingsChoice();
    const std::string why = makeFolder(choice.folder);
    if (why.empty()) return {};
    return "the settings folder " + shownName(choice.folder) + " (from " + choice.source + ") cannot be used: " + why;
}

}  // namespace sonnarius
