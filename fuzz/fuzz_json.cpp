// The generic JSON reader: any bytes parse to a value or fail with a runtime_error.
#include <cstddef>
#include <cstdint>
#include <stdexcept>
#include <string>

#include "common/json_parser.h"
#include "fuzz/support/harness_owners.h"

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    sonnarius::fuzz::makeProcessOwners();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string text(reinterpret_cast<const char*>(data), size);
    try {
        sonnarius::JsonValue value = sonnarius::parseJson(text);
        (void)value;
    } catch (const std::runtime_error&) {}
    // The reader that stops after one value, as callers with their own trailing check use it.
    try {
        sonnarius::JsonParser parser(text);
        sonnarius::JsonValue value = parser.parseValue(0);
        parser.skipWhitespace();
        (void)parser.atEnd();
    } catch (const std::runtime_error&) {}
    return 0;
}
