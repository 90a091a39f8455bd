/*
 * Parses a document after reading it outside the try block, so that a read error passes through as
 * it is and only a parse error gets the path prefixed.
 */
#include "tools/document_file.h"
#include "common/shown_name.h"

#include <stdexcept>

#include "common/json_parser.h"
#include "player/base/file_contents.h"

namespace sonnarius::tool {

std::string readDocumentFile(const std::string& path) { return base::readDocument(path); }

JsonValue parseDocumentFile(const std::string& path) {
    const std::string text = readDocumentFile(path);
    try {
        return parseJson(text);
    } catch (const std::runtime_error& e) {
        throw std::runtime_error(shownName(path) + ": " + e.what());
    }
}

}  // namespace sonnarius::tool
