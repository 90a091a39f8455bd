#pragma once
#include <memory>
#include <string>

#include "player/windows/main_window_model.h"

namespace sonnarius::windows {

// Reads a chosen profile file whole for a load command (the container's copy, else a regular file
// of at most 8 MiB opened without waiting: a FIFO or a device is refused); when it cannot be read,
// warns under the window's caption with the reason and the path in the window's language, and
// returns null. Window thread
// only.
std::shared_ptr<const std::string> readProfileOrWarn(WindowPrompter& prompter, const std::string& caption,
                                                     const std::string& path);

}  // namespace sonnarius::windows
