/*
 * Reads a whole file into a shared immutable string and turns a std::exception from the read into
 * a warning box and a null result, so callers test the pointer.
 */
#include "player/windows/profile_text.h"

#include <exception>

#include "player/base/file_contents.h"

namespace sonnarius::windows {

std::shared_ptr<const std::string> readProfileOrWarn(WindowPrompter& prompter, const std::string& caption,
                                                     const std::string& path) {
    try {
        return std::make_shared<const std::string>(base::readFileContents(path));
    } catch (const std::exception& e) {
        prompter.warn(caption, std::string(e.what()) + ": " + path, true);
        return nullptr;
    }
}

}  // namespace sonnarius::windows
