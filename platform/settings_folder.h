#pragma once
#include <filesystem>
#include <string>
#include <vector>

namespace sonnarius {

// The folder of the per-user and per-organ documents: "$APPDATA/Sonnarius" when APPDATA is set
// (the launcher sets it), else "$XDG_CONFIG_HOME/Sonnarius" when that is an absolute path, else
// "$HOME/.config/Sonnarius", else "Sonnarius" in the current folder. A value longer than 32,767
// characters counts as unset; a relative XDG_CONFIG_HOME is invalid by the base-directory rules and
// is ignored (settings would otherwise depend on the folder the player was started in). The folder
// is not created here.
std::filesystem::path settingsDirectory();

// The folder of what the player keeps only to start faster (the startup cache): "$XDG_CACHE_HOME/
// Sonnarius" when that is an absolute path, else "$HOME/.cache/Sonnarius", else "Sonnarius-cache"
// in the current folder. Never beside the program, which may lie in a folder the user cannot
// write. Not created here.
std::filesystem::path cacheDirectory();

// Where the settings folder's place came from, for messages: "APPDATA", "XDG_CONFIG_HOME", "HOME"
// or "the current folder".
const char* settingsDirectorySource();

// What the two folders passed over in the environment, one line each: "XDG_CONFIG_HOME=<value> is
// ignored: not an absolute path (settings folder: <folder>)", the same for XDG_CACHE_HOME. Empty
// when nothing was passed over.
std::vector<std::string> ignoredFolderVariables();

// Makes `folder` and the folders above it. Empty when it is a folder now; else why not, naming
// the part at fault: "<part> is a file, not a folder", "<part> cannot be made: Permission denied".
std::string makeFolder(const std::filesystem::path& folder);

// The settings folder made (makeFolder); empty when it is there, else "the settings folder
// <folder> (from <source>) cannot be used: <why>".
std::string makeSettingsDirectory();

}  // namespace sonnarius
