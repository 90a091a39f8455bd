#pragma once
#include <filesystem>

namespace sonnarius {

// The folder of the per-user and per-organ documents: "$APPDATA/Sonnarius" when APPDATA is set
// (the launcher sets it), else "$XDG_CONFIG_HOME/Sonnarius", else "$HOME/.config/Sonnarius",
// else "Sonnarius" in the current folder. A value longer than 32,767 characters counts as unset.
// The folder is not created here.
std::filesystem::path settingsDirectory();

// The folder of what the player keeps only to start faster (the startup cache): "$XDG_CACHE_HOME/
// Sonnarius" when that is an absolute path, else "$HOME/.cache/Sonnarius", else "Sonnarius-cache"
// in the current folder. Never beside the program, which may lie in a folder the user cannot
// write. Not created here.
std::filesystem::path cacheDirectory();

}  // namespace sonnarius
