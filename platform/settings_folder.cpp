#include "platform/settings_folder.h"

#include <cstdlib>
#include <cstring>

namespace sonnarius {

namespace {
const char* usableEnv(const char* name) {
    const char* value = std::getenv(name);
    if (value == nullptr || *value == '\0' || std::strlen(value) > 32767) return nullptr;
    return value;
}

std::filesystem::path currentFolder() {
    std::error_code ec;
    std::filesystem::path cwd = std::filesystem::current_path(ec);
    return ec ? std::filesystem::path(".") : cwd;
}
}  // namespace

std::filesystem::path settingsDirectory() {
    if (const char* appData = usableEnv("APPDATA")) return std::filesystem::path(appData) / "Sonnarius";
    if (const char* xdg = usableEnv("XDG_CONFIG_HOME")) return std::filesystem::path(xdg) / "Sonnarius";
    if (const char* home = usableEnv("HOME")) return std::filesystem::path(home) / ".config" / "Sonnarius";
    return currentFolder() / "Sonnarius";
}

std::filesystem::path cacheDirectory() {
    // A relative XDG_CACHE_HOME is invalid by the base-directory rules and is ignored.
    if (const char* xdg = usableEnv("XDG_CACHE_HOME"); xdg != nullptr && *xdg == '/')
        return std::filesystem::path(xdg) / "Sonnarius";
    if (const char* home = usableEnv("HOME")) return std::filesystem::path(home) / ".cache" / "Sonnarius";
    return currentFolder() / "Sonnarius-cache";
}

}  // namespace sonnarius
