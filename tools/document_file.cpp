#include "tools/document_file.h"
#include "common/shown_name.h"

#include <stdexcept>

#include "player/base/file_contents.h"
#include "tools/command_registry.h"

namespace sonnarius::tool {

std::string readDocumentFile(const std::string& path) {
    refuseNonRegularFile(path);
    try {
        return base::readFileContents(path);
    } catch (const std::runtime_error& e) {
        throw std::runtime_error(std::string(e.what()) + ": " + shownName(path));
    }
}

}  // namespace sonnarius::tool
