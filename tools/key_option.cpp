/*
 * Parses the key and turns the parser's runtime_error into a UsageError that names the option,
 * keeping the parser's text.
 */
#include "tools/key_option.h"

#include <stdexcept>

#include "tools/command_registry.h"

namespace sonnarius::tool {

samples::SampleKeyBytes keyOption(const std::string& text) {
    try {
        return samples::parseSampleKey(text);
    } catch (const std::runtime_error& e) {
        throw UsageError{std::string("--key: ") + e.what()};
    }
}

}  // namespace sonnarius::tool
