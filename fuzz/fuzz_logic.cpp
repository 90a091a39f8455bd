// The logic document: reading, validation, registration and compilation of the three engines.
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "fuzz/support/harness_owners.h"
#include "player/logic/logic_document.h"

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    sonnarius::fuzz::makeProcessOwners();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace sonnarius::logic;
    const std::string text(reinterpret_cast<const char*>(data), size);
    LogicDefinition definition;
    std::vector<Diagnostic> diagnostics;
    const bool ok = readLogicJson(definition, text, diagnostics);
    // A refusal always says why.
    if (!ok && diagnostics.empty()) __builtin_trap();
    return 0;
}
