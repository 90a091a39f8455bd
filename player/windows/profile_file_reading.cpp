#include "player/windows/profile_file_reading.h"

#include "player/base/file_contents.h"
#include "player/windows/profile_file_texts.h"

namespace sonnarius::windows {

std::shared_ptr<const std::string> readProfileOrWarn(WindowPrompter& prompter, const std::string& caption,
                                                     const std::string& path) {
    std::string bytes;
    if (base::readFileViaHook(path, bytes)) return std::make_shared<const std::string>(std::move(bytes));
    // A FIFO or a device chosen in the dialog is refused, never waited on; the box says why in the
    // window's language.
    ProfileReadFailure failure;
    if (readChosenProfile(path, base::kMaxProfileFileBytes, bytes, failure))
        return std::make_shared<const std::string>(std::move(bytes));
    prompter.warn(caption, profileReadFailureText(path, failure), true);
    return nullptr;
}

}  // namespace sonnarius::windows
