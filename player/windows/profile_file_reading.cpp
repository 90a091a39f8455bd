#include "player/windows/profile_file_reading.h"

#include "common/document_text.h"
#include "platform/regular_file.h"
#include "player/base/file_contents.h"
#include "player/windows/profile_file_texts.h"

namespace sonnarius::windows {

std::shared_ptr<const std::string> readProfileOrWarn(WindowPrompter& prompter, const std::string& caption,
                                                     const std::string& path) {
    std::string bytes;
    ProfileReadFailure failure;
    if (base::readFileViaHook(path, bytes)) {
        // The container's copy is taken by the rule every document is.
        failure.result = platform::takeDocumentText(bytes);
        if (failure.result == platform::DocumentRead::ok) return std::make_shared<const std::string>(std::move(bytes));
        failure.encoding = documentEncodingRefusal(bytes);
        prompter.warn(caption, profileReadFailureText(path, failure), true);
        return nullptr;
    }
    // A FIFO or a device chosen in the dialog is refused, never waited on; the box says why in the
    // window's language.
    if (readChosenProfile(path, base::kMaxProfileFileBytes, bytes, failure))
        return std::make_shared<const std::string>(std::move(bytes));
    prompter.warn(caption, profileReadFailureText(path, failure), true);
    return nullptr;
}

}  // namespace sonnarius::windows
