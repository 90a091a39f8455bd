/*
 * Compiles the generic reader's one shared instantiation, which the header declares extern, and
 * words its faults with their offset.
 */
#include "common/json_parser.h"

namespace sonnarius {

template class JsonReader<JsonValue, kJsonRules>;

std::string describeJsonFault(std::size_t offset, std::string_view message) {
    std::string what(message);
    what += " at JSON offset ";
    what += std::to_string(offset);
    return what;
}

JsonValue parseJson(const std::string& text) { return JsonParser(text).readDocument(); }

}  // namespace sonnarius
