#pragma once
#include <filesystem>

namespace sonnarius {

// The folder of the per-user and per-organ documents: "$APPDATA/Sonnarius" when APPDATA is set
// (the launcher sets it), else "$XDG_CONFIG_HOME/Sonnarius", else "$HOME/.config/Sonnarius",
// else "Sonnarius" in the current folder. A value longer than 32,767 characters counts as unset.
// The folder is not created here.
std::filesystem::path settingsDirectory();

}  // namespace sonnarius
