#include "player/windows/profile_file_reading.h"

#include <exception>

#include "player/base/file_contents.h"

namespace sonnarius::windows {

std::shared_ptr<const std::string> readProfileOrWarn(WindowPrompter& prompter, const std::string& caption,
                                                     const std::string& path) {
    std::string bytes;
    if (base::readFileViaHook(path, bytes)) return std::make_shared<const std::string>(std::move(bytes));
    try {
        // A FIFO or a device chosen in the dialog is refused, never waited on.
        return std::make_shared<const std::string>(base::readRegularFile(path, base::kMaxProfileFileBytes));
    } catch (const std::exception& e) {
        prompter.warn(caption, "Cannot read registration profile (" + std::string(e.what()) + "): " + path, true);
        return nullptr;
    }
}

}  // namespace sonnarius::windows
